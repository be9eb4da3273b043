#include "report.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

Row failedRow(const std::string &figure, const std::string &reason)
{
    return {figure, "FAILED: " + reason, "-", "-", true};
}

std::string format(const char *pattern, ...)
{
    va_list arguments;
    va_start(arguments, pattern);
    va_list copy;
    va_copy(copy, arguments);
    const int length = std::vsnprintf(nullptr, 0, pattern, copy);
    va_end(copy);
    std::string text(std::size_t(std::max(length, 0)), '\0');
    std::vsnprintf(text.data(), text.size() + 1, pattern, arguments);
    va_end(arguments);
    return text;
}

std::string ratioText(double value, double reference, int decimals)
{
    return reference > 0 ? format("%.*fx", decimals, value / reference) : std::string("-");
}

void printTable(const std::vector<Row> &rows)
{
    const Row header{"figure", "value", "floor / peer", "ratio"};
    std::size_t widths[3] = {header.figure.size(), header.value.size(), header.reference.size()};
    for (const Row &row : rows) {
        widths[0] = std::max(widths[0], row.figure.size());
        widths[1] = std::max(widths[1], row.value.size());
        widths[2] = std::max(widths[2], row.reference.size());
    }
    const auto print = [&](const Row &row) {
        std::printf("%-*s  %-*s  %-*s  %s\n", int(widths[0]), row.figure.c_str(), int(widths[1]),
                    row.value.c_str(), int(widths[2]), row.reference.c_str(), row.ratio.c_str());
    };
    print(header);
    print({std::string(widths[0], '-'), std::string(widths[1], '-'), std::string(widths[2], '-'),
           std::string(5, '-')});
    for (const Row &row : rows)
        print(row);
}
