/*
 * Turns benchmark results into rows, judges them against goals, and prints them or stores them as
 * JSON. A row starts in one of the factory functions and gets its goal through chained setters.
 * After that the score, not the printed ratio, drives both verdicts and comparisons. NaN stands
 * for "no number" throughout: in a score it means not measured, in a goal limit it means no limit.
 * Rows of two runs are paired by their figure text alone, so rewording a figure makes it a new
 * row.
 */
#include "report.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace {

// Linear search in which the first of several equal figures wins. The pointer refers into `rows`,
// so it holds only while that vector is alive and unchanged.
const Row *findRow(const std::vector<Row> &rows, const std::string &figure)
{
    const auto it = std::find_if(rows.begin(), rows.end(), [&](const Row &row) { return row.figure == figure; });
    return it == rows.end() ? nullptr : &*it;
}

// A row that did not fail can still lack a score, as when measuredRow() got a floor of zero.
bool measured(const Row &row)
{
    return !row.failed && !std::isnan(row.score);
}

// "pass", "MISS", or "-" when the row has a goal that cannot be judged; empty without a goal.
std::string verdict(const Row &row, const Row *earlier)
{
    if (!row.noWorse && std::isnan(row.goalLimit))
        return {};
    if (!measured(row))
        return "-";
    bool met = false;
    // A numeric limit is judged first; the earlier run is consulted only for a row without one.
    if (!std::isnan(row.goalLimit)) {
        met = row.higherIsBetter ? row.score >= row.goalLimit : row.score <= row.goalLimit;
    } else {
        // Without an earlier row, or with one that has no score, there is nothing to judge
        // against, which must not read as a miss.
        if (!earlier || !measured(*earlier))
            return "-";
        // Scores may be differences around zero: the tolerance is a share of the earlier score.
        const double slack = std::abs(earlier->score) * (noWorseTolerance - 1);
        // With an earlier score of 2.0 the slack is 0.2, so a lower-is-better row passes up to 2.2
        // and a higher-is-better one down to 1.8. For -5 the slack is 0.5 and the upper bound
        // -4.5; abs() keeps the slack from tightening the bound there. An earlier score of 0
        // leaves no slack.
        met = row.higherIsBetter ? row.score >= earlier->score - slack : row.score <= earlier->score + slack;
    }
    return met ? "pass" : "MISS";
}

std::string goalOf(const Row &row)
{
    return row.noWorse ? std::string("no worse") : row.goalText;
}

// JSON has no NaN, so it is stored as null, which numberOf() turns back into NaN.
QJsonValue number(double value)
{
    return std::isnan(value) ? QJsonValue() : QJsonValue(value);
}

// A missing key ends up as NaN too, the same as a stored null.
double numberOf(const QJsonValue &value)
{
    return value.isDouble() ? value.toDouble() : std::numeric_limits<double>::quiet_NaN();
}

std::string text(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toString().toStdString();
}

QString qText(const std::string &text)
{
    return QString::fromStdString(text);
}

// "-12%" for a change between positive numbers, else the difference itself.
std::string change(double before, double now)
{
    if (std::isnan(before) || std::isnan(now))
        return "-";
    // A percentage makes sense only when both sides are positive: 2.0 to 1.5 gives "-25%", while
    // -0.5 to 0.25 gives "+0.75".
    if (before > 0 && now > 0)
        return format("%+.0f%%", 100 * (now / before - 1));
    return format("%+.2f", now - before);
}

} // namespace

// Leaves higherIsBetter alone, and that flag decides whether the limit acts as a maximum or a
// minimum; atLeastRatio() builds on this.
Row &Row::atMost(double limit, const std::string &text)
{
    goalLimit = limit;
    goalText = text;
    return *this;
}

// %g drops trailing zeros, so 2.0 reads "<= 2x".
Row &Row::atMostRatio(double limit)
{
    return atMost(limit, format("<= %gx", limit));
}

Row &Row::atLeastRatio(double limit)
{
    higherIsBetter = true;
    return atMost(limit, format(">= %gx", limit));
}

Row &Row::noWorseThanBefore()
{
    noWorse = true;
    return *this;
}

Row &Row::higherBetter()
{
    higherIsBetter = true;
    return *this;
}

Row &Row::fair(const std::string &text)
{
    fairness = text;
    return *this;
}

// A value of 30 against a floor of 20 gives the ratio "1.5x" and the score 1.5. The score is not
// rounded: 1.54 also prints as "1.5x" but misses a limit of 1.5.
Row measuredRow(const std::string &figure, double value, double floor, const char *unit,
                const std::string &floorName, int decimals, int ratioDecimals)
{
    Row row{figure, format("%.*f %s", decimals, value, unit),
            format("%.*f %s (%s)", decimals, floor, unit, floorName.c_str()), ratioText(value, floor, ratioDecimals)};
    row.valueNumber = value;
    // Otherwise the score stays NaN, matching the "-" that ratioText() returns for such a floor.
    if (floor > 0)
        row.score = value / floor;
    return row;
}

Row scoredRow(const std::string &figure, const std::string &value, const std::string &reference,
              const std::string &ratio, double valueNumber, double score)
{
    Row row{figure, value, reference, ratio};
    row.valueNumber = valueNumber;
    row.score = score;
    return row;
}

// The score stays NaN as well, so a goal set on this row shows "-" rather than "MISS".
Row failedRow(const std::string &figure, const std::string &reason)
{
    Row row{figure, "FAILED: " + reason, "-", "-"};
    row.failed = true;
    return row;
}

std::string format(const char *pattern, ...)
{
    va_list arguments;
    va_start(arguments, pattern);
    va_list copy;
    // The measuring pass uses up the list it is given, so it gets a copy and the writing pass
    // keeps the original.
    va_copy(copy, arguments);
    const int length = std::vsnprintf(nullptr, 0, pattern, copy);
    va_end(copy);
    // A negative length reports a formatting error; it becomes an empty string.
    std::string text(std::size_t(std::max(length, 0)), '\0');
    // The extra byte is for the terminator, which lands on the string's own closing null.
    std::vsnprintf(text.data(), text.size() + 1, pattern, arguments);
    va_end(arguments);
    return text;
}

// A NaN reference fails the comparison too and gives "-".
std::string ratioText(double value, double reference, int decimals)
{
    return reference > 0 ? format("%.*fx", decimals, value / reference) : std::string("-");
}

// `error` is set only on failure. The verdict is stored without an earlier run, so a "no worse"
// goal without a limit is saved as "-"; readJson() ignores that field. Fairness texts are not
// stored.
bool writeJson(const std::string &path, const std::vector<Row> &rows, std::string *error)
{
    QJsonArray array;
    for (const Row &row : rows) {
        array.append(QJsonObject{
            {QStringLiteral("figure"), qText(row.figure)},
            {QStringLiteral("value"), qText(row.value)},
            {QStringLiteral("reference"), qText(row.reference)},
            {QStringLiteral("ratio"), qText(row.ratio)},
            {QStringLiteral("failed"), row.failed},
            {QStringLiteral("valueNumber"), number(row.valueNumber)},
            {QStringLiteral("score"), number(row.score)},
            {QStringLiteral("higherIsBetter"), row.higherIsBetter},
            {QStringLiteral("goal"), qText(row.goalText)},
            {QStringLiteral("goalLimit"), number(row.goalLimit)},
            {QStringLiteral("noWorse"), row.noWorse},
            {QStringLiteral("met"), qText(verdict(row, nullptr))},
        });
    }
    QFile file(QString::fromLocal8Bit(path.c_str()));
    const QByteArray bytes = QJsonDocument(QJsonObject{{QStringLiteral("rows"), array}}).toJson();
    // Writes are buffered, so an error such as a full disk may show only at the flush.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()
        || !file.flush()) {
        *error = "cannot write " + path + ": " + file.errorString().toStdString();
        return false;
    }
    return true;
}

// `rows` is replaced only once the file has proved to hold a table; on failure it keeps its
// contents.
bool readJson(const std::string &path, std::vector<Row> *rows, std::string *error)
{
    QFile file(QString::fromLocal8Bit(path.c_str()));
    if (!file.open(QIODevice::ReadOnly)) {
        *error = "cannot read " + path + ": " + file.errorString().toStdString();
        return false;
    }
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    const QJsonValue array = document.object().value(QStringLiteral("rows"));
    if (parseError.error != QJsonParseError::NoError || !array.isArray()) {
        *error = path + " is not a table written by --json";
        return false;
    }
    rows->clear();
    for (const QJsonValue &value : array.toArray()) {
        const QJsonObject object = value.toObject();
        Row row{text(object, "figure"), text(object, "value"), text(object, "reference"), text(object, "ratio")};
        row.failed = object.value(QStringLiteral("failed")).toBool();
        row.valueNumber = numberOf(object.value(QStringLiteral("valueNumber")));
        row.score = numberOf(object.value(QStringLiteral("score")));
        row.higherIsBetter = object.value(QStringLiteral("higherIsBetter")).toBool();
        row.goalText = text(object, "goal");
        row.goalLimit = numberOf(object.value(QStringLiteral("goalLimit")));
        row.noWorse = object.value(QStringLiteral("noWorse")).toBool();
        rows->push_back(std::move(row));
    }
    return true;
}

// Cells are collected before anything is printed, because column widths depend on all rows, the
// header included.
void printTable(const std::vector<Row> &rows, const std::vector<Row> &before)
{
    struct Line
    {
        std::string cells[6];
    };
    std::vector<Line> lines{Line{{"figure", "value", "floor / peer", "ratio", "goal", "met"}}};
    for (const Row &row : rows)
        lines.push_back({{row.figure, row.value, row.reference, row.ratio, goalOf(row),
                          verdict(row, findRow(before, row.figure))}});
    std::size_t widths[6] = {};
    for (const Line &line : lines) {
        for (int column = 0; column < 6; ++column)
            widths[column] = std::max(widths[column], line.cells[column].size());
    }
    const auto print = [&](const Line &line) {
        std::string text;
        for (int column = 0; column < 6; ++column) {
            const std::string &cell = line.cells[column];
            text += cell;
            // Two blanks separate columns; the last needs no padding.
            if (column < 5)
                text += std::string(widths[column] - cell.size() + 2, ' ');
        }
        // An empty "met" cell would leave the goal's padding at the line's end. For a wholly blank
        // line the search gives npos, and adding 1 wraps to 0, erasing everything.
        text.erase(text.find_last_not_of(' ') + 1);
        std::printf("%s\n", text.c_str());
    };
    print(lines.front());
    Line rule;
    for (int column = 0; column < 6; ++column)
        rule.cells[column] = std::string(widths[column], '-');
    print(rule);
    for (std::size_t index = 1; index < lines.size(); ++index)
        print(lines[index]);
    std::printf("(goals are on the ratio, the figure's median against its floor in this run; \"no\n"
                " worse\" is judged against --compare's run, within %.0f%%)\n",
                100 * (noWorseTolerance - 1));
    std::printf("\nhow fair each floor is:\n");
    for (const Row &row : rows) {
        if (!row.fairness.empty())
            std::printf("  %s: %s\n", row.figure.c_str(), row.fairness.c_str());
    }
}

void printComparison(const std::vector<Row> &rows, const std::vector<Row> &before, bool allFigures)
{
    struct Line
    {
        std::string figure, ratio, value, change;
    };
    std::vector<Line> lines{{"figure", "ratio before -> now", "value before -> now", "ratio change"}};
    for (const Row &row : rows) {
        const Row *earlier = findRow(before, row.figure);
        if (!earlier) {
            lines.push_back({row.figure, "(new) " + row.ratio, "(new) " + row.value, "-"});
            continue;
        }
        // The change comes from the stored scores, so it can show a shift that the rounded ratio
        // texts hide.
        lines.push_back({row.figure, earlier->ratio + " -> " + row.ratio, earlier->value + " -> " + row.value,
                         change(earlier->score, row.score)});
    }
    // Vanished figures come after the current ones, in the earlier run's order.
    for (const Row &earlier : before) {
        if (allFigures && !findRow(rows, earlier.figure))
            lines.push_back({earlier.figure, earlier.ratio + " -> (gone)", earlier.value + " -> (gone)", "-"});
    }
    // The last column is printed unpadded and needs no width.
    std::size_t widths[3] = {};
    for (const Line &line : lines) {
        widths[0] = std::max(widths[0], line.figure.size());
        widths[1] = std::max(widths[1], line.ratio.size());
        widths[2] = std::max(widths[2], line.value.size());
    }
    std::printf("\nchange against the earlier run\n");
    for (const Line &line : lines)
        std::printf("%-*s  %-*s  %-*s  %s\n", int(widths[0]), line.figure.c_str(), int(widths[1]),
                    line.ratio.c_str(), int(widths[2]), line.value.c_str(), line.change.c_str());
}
