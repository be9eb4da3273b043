#pragma once

#include <string>
#include <vector>

// One line of the closing table: what was measured, its value, the floor or peer it is set
// against and the ratio of the two (or whatever relates them, such as a difference).
struct Row
{
    std::string figure;
    std::string value;
    std::string reference;
    std::string ratio;
    bool failed = false;
};

// A figure that could not be measured: the table shows why.
Row failedRow(const std::string &figure, const std::string &reason);

// printf into a std::string.
std::string format(const char *pattern, ...) __attribute__((format(printf, 1, 2)));

// "12.3x" (with `decimals` places), or "-" when the reference is not positive.
std::string ratioText(double value, double reference, int decimals = 1);

void printTable(const std::vector<Row> &rows);
