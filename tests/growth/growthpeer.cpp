// A fresh process for each case of the growth-service bridge, which lives once per process.
// Runs the steps given as arguments and prints one line per step:
//
//   report ACTION [COUNT]   makes COUNT reports (field "n" = 1..COUNT); prints "report R1,R2,..."
//   load                    loads the growth service's stand-in library; prints "loaded"
//   state                   calls the state-change export; prints "state S"
//   wait                    prints "waiting" and waits for standard input to close (or a signal)
//
// With KPIVRA_PEER_LOG=1 the plug-in's log goes to standard error.
//
// Data-collection events go to $KPIVRA_TELEMETRY_FILE.

#include "base/logstream.h"
#include "core/pluginexports.h"
#include "growth/ktoviproxy.h"
#include "host/hosttelemetry.h"

#include <QCoreApplication>
#include <QLibrary>
#include <QStringList>
#include <QTextStream>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    HostTelemetry::setEventFile(qEnvironmentVariable("KPIVRA_TELEMETRY_FILE"));
    LogStream::setLogEnabled(qEnvironmentVariableIntValue("KPIVRA_PEER_LOG") == 1);
    QTextStream out(stdout);
    QStringList steps = app.arguments().mid(1);
    while (!steps.isEmpty()) {
        const QString step = steps.takeFirst();
        if (step == QLatin1String("report") && !steps.isEmpty()) {
            const QString action = steps.takeFirst();
            bool isCount = false;
            const int count = steps.isEmpty() ? 1 : steps.first().toInt(&isCount);
            if (isCount)
                steps.removeFirst();
            QStringList results;
            for (int n = 1; n <= (isCount ? count : 1); ++n)
                results << QString::number(KToviProxy::report({{QStringLiteral("action"), action}, {QStringLiteral("n"), n}}));
            out << "report " << results.join(QLatin1Char(',')) << Qt::endl;
        } else if (step == QLatin1String("load")) {
            // As a host loads it: for good.
            QLibrary library(QStringLiteral(KPIVRA_KTOVI_LIBRARY));
            library.setLoadHints(QLibrary::PreventUnloadHint | QLibrary::ExportExternalSymbolsHint);
            out << (library.load() ? QStringLiteral("loaded") : library.errorString()) << Qt::endl;
        } else if (step == QLatin1String("state")) {
            out << "state " << onKtoviSdkStateChange() << Qt::endl;
        } else if (step == QLatin1String("wait")) {
            out << "waiting" << Qt::endl;
            while (std::fgetc(stdin) != EOF) {
            }
        } else {
            out << "unknown step " << step << Qt::endl;
            return 2;
        }
    }
    return 0;
}
