/*
 * Reduces timing samples to order statistics, sorting its own copy.
 */
#include "measure.h"

#include <algorithm>
#include <cmath>

namespace {

double nearestRank(const std::vector<double> &sorted, double fraction)
{
    const auto rank = std::size_t(std::ceil(fraction * double(sorted.size())));
    // Ranks count from 1: for 50 samples, 0.99 gives ceil(49.5) = 50, the largest. Needs a
    // non-empty vector, which summarize() ensures.
    return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

} // namespace

Summary summarize(std::vector<double> samples)
{
    Summary summary;
    if (samples.empty())
        return summary;
    std::sort(samples.begin(), samples.end());
    summary.count = samples.size();
    summary.min = samples.front();
    summary.median = nearestRank(samples, 0.5);
    summary.p99 = nearestRank(samples, 0.99);
    return summary;
}
