#pragma once

#include "report.h"

#include <vector>

struct BenchOptions
{
    bool quick = false;  // short runs and fewer samples, for a smoke run
    int idleSeconds = 60; // length of the idle window of the wake-up figure
};

// Each figure prints its details as it goes and returns its lines of the closing table.
std::vector<Row> logRecordFigure(const BenchOptions &options);
std::vector<Row> tickerFigure(const BenchOptions &options);
std::vector<Row> wakeLatencyFigure(const BenchOptions &options);
std::vector<Row> popupFigure(const BenchOptions &options);
std::vector<Row> coldPopupFigure(const BenchOptions &options);
std::vector<Row> pluginMemoryFigure(const BenchOptions &options);
std::vector<Row> popupMemoryFigure(const BenchOptions &options);
std::vector<Row> dialogCyclesFigure(const BenchOptions &options);
std::vector<Row> idleWakeupsFigure(const BenchOptions &options);
std::vector<Row> verifyFigure(const BenchOptions &options);
std::vector<Row> holdbackFigure(const BenchOptions &options);
std::vector<Row> bridgeFigure(const BenchOptions &options);
std::vector<Row> bubbleFigure(const BenchOptions &options);
std::vector<Row> contentionFigure(const BenchOptions &options);

// The bench runs itself as a second process for some figures; these are those processes'
// entry points, chosen by the first argument.
inline constexpr char wakeWriterCommand[] = "--wake-writer";
inline constexpr char pluginMemoryCommand[] = "--plugin-memory";
inline constexpr char popupMemoryCommand[] = "--popup-memory";
inline constexpr char dialogCyclesCommand[] = "--dialog-cycles";
inline constexpr char copyDataListenerCommand[] = "--copydata-listener";
inline constexpr char intakeWriterCommand[] = "--intake-writer";
int wakeWriterMain(int argc, char **argv);
int pluginMemoryMain(int argc, char **argv);
int popupMemoryMain(int argc, char **argv);
int dialogCyclesMain(int argc, char **argv);
int copyDataListenerMain(int argc, char **argv);
int intakeWriterMain(int argc, char **argv);
