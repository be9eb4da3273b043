#pragma once

#include <limits>
#include <string>
#include <utility>
#include <vector>

// One line of the closing table: what was measured, its value, the floor or peer it is set
// against (named in the text) and the ratio of the two (or whatever relates them, such as a
// difference). `score` is that relation as a number, the one that goals and comparisons
// between runs look at.
struct Row
{
    Row(std::string figureName, std::string valueText, std::string referenceText, std::string ratioText)
        : figure(std::move(figureName))
        , value(std::move(valueText))
        , reference(std::move(referenceText))
        , ratio(std::move(ratioText))
    {
    }

    std::string figure;
    std::string value;
    std::string reference;
    std::string ratio;
    bool failed = false;

    double valueNumber = std::numeric_limits<double>::quiet_NaN();
    double score = std::numeric_limits<double>::quiet_NaN();
    bool higherIsBetter = false; // a rate against a peer's rate, say
    // The goal: the score may be at most goalLimit (at least, when higherIsBetter) (goalText says so, "<= 1.5x" for instance),
    // or, with noWorse, the score of an earlier run (see --compare).
    std::string goalText;
    double goalLimit = std::numeric_limits<double>::quiet_NaN();
    bool noWorse = false;
    // One line on how fair the floor is: what both sides do, what only one does.
    std::string fairness;

    Row &atMost(double limit, const std::string &text);
    Row &atMostRatio(double limit); // "<= 1.5x"
    Row &atLeastRatio(double limit); // ">= 0.8x", for a higher-is-better row
    Row &noWorseThanBefore();
    Row &higherBetter();
    Row &fair(const std::string &text);
};

// A row for `value` against `floor`, both printed with `decimals` places and `unit`, the floor
// followed by its name; the score is value / floor.
Row measuredRow(const std::string &figure, double value, double floor, const char *unit,
                const std::string &floorName, int decimals = 1, int ratioDecimals = 1);

// A row whose texts are made by the figure; `score` as above.
Row scoredRow(const std::string &figure, const std::string &value, const std::string &reference,
              const std::string &ratio, double valueNumber, double score);

// A figure that could not be measured: the table shows why.
Row failedRow(const std::string &figure, const std::string &reason);

// printf into a std::string.
std::string format(const char *pattern, ...) __attribute__((format(printf, 1, 2)));

// "12.3x" (with `decimals` places), or "-" when the reference is not positive.
std::string ratioText(double value, double reference, int decimals = 1);

// A score within this factor of the earlier run's counts as no worse: runs on a shared
// machine differ by that much from one to the next.
inline constexpr double noWorseTolerance = 1.10;

// Rows of an earlier run, as writeJson() wrote them; false with the reason.
bool readJson(const std::string &path, std::vector<Row> *rows, std::string *error);
bool writeJson(const std::string &path, const std::vector<Row> &rows, std::string *error);

// The table, with each row's goal and whether it was met ("pass" or "MISS"); a goal "no
// worse" is judged only against `before` (empty: not judged).
void printTable(const std::vector<Row> &rows, const std::vector<Row> &before);
// Each row's change against the same row of `before`; with `allFigures`, also the rows of
// `before` that this run no longer has.
void printComparison(const std::vector<Row> &rows, const std::vector<Row> &before, bool allFigures);
