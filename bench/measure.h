#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include <time.h>

// CLOCK_MONOTONIC in nanoseconds. One clock serves every figure; it is the same in every
// process of the machine, so a timestamp taken in one can be compared in another.
inline std::int64_t monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Keeps a value alive for the optimiser without costing an instruction.
template<typename T>
inline void keep(const T &value)
{
    asm volatile("" : : "r"(&value) : "memory");
}

struct Summary
{
    std::size_t count = 0;
    double min = 0;
    double median = 0;
    double p99 = 0;
};

// Order statistics of the samples (nearest rank); all zero when there are none.
Summary summarize(std::vector<double> samples);

// Nanoseconds per call of `op`: `batches` runs of `callsPerBatch` calls, each run one sample
// (its mean), so that the clock's own cost is spread over a run.
template<typename Op>
Summary nsPerCall(Op &&op, int callsPerBatch, int batches)
{
    std::vector<double> samples;
    samples.reserve(std::size_t(batches));
    for (int batch = 0; batch < batches; ++batch) {
        const std::int64_t start = monotonicNs();
        for (int call = 0; call < callsPerBatch; ++call)
            op();
        samples.push_back(double(monotonicNs() - start) / callsPerBatch);
    }
    return summarize(std::move(samples));
}
