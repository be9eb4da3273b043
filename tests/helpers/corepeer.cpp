// A second (third, ...) process for the tests of the plug-in's shared objects.
//
//   corepeer controller           host process with a controller; prints "role 0|1" on change;
//                                 the line "exit" on standard input sends the exit query; with
//                                 KPIVRA_LOAD_KTOVI set, the growth service's library is loaded first
//   corepeer write-block HEX      writes the bytes given in hexadecimal (and a zero byte) into the
//                                 message block
//   corepeer fill-block BYTE      fills the whole message block with BYTE, leaving no zero byte;
//                                 both set the message event, as a careless writer would
//   corepeer collect              prints "collect 0|1": the controller's sampling decision
//   corepeer local-value KEY      prints "value TEXT" from the pages' local value store, or "none"

#include "core/pluginexports.h"
#include "core/kpivra.h"
#include "growth/kwinsharedmemory.h"
#include "growth/sharednames.h"
#include "platform/autoresetevent.h"
#include "host/shellapplication.h"
#include "jsapi/kpivralocalvalues.h"

#include <QSocketNotifier>
#include <QTextStream>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <dlfcn.h>

namespace {

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

int runController(int argc, char **argv)
{
    ShellApplication app(argc, argv);
    if (qEnvironmentVariableIsSet("KPIVRA_LOAD_KTOVI") && !dlopen(KPIVRA_KTOVI_LIBRARY, RTLD_NOW | RTLD_GLOBAL)) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    AcceptHostMessage(0, 0, u"start", 0, nullptr);
    int shownRole = -1;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const int role = KPivra::instance()->holdsCheckRole() ? 1 : 0;
        if (role != shownRole) {
            shownRole = role;
            out() << "role " << role << Qt::endl;
        }
    });
    poll.start(10);

    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char line[64] = {};
        if (!fgets(line, sizeof line, stdin) || qstrcmp(line, "exit\n") != 0)
            return;
        poll.stop();
        AcceptHostMessage(0, 0, u"QxoHost:QueryProcessExit", 0, nullptr);
        out() << "exited" << Qt::endl;
    });
    return app.exec();
}

// Writes raw bytes into the message block, bypassing every check of the ktovi tool.
int writeBlock(const char *bytes, bool fillWhole)
{
    const auto block = tovi::KWinSharedMemory::open(QLatin1String(sharednames::messageBlock));
    {
        tovi::KWinSharedMemory::Locker hold(*block);
        auto *data = static_cast<char *>(block->data());
        if (fillWhole)
            std::memset(data, bytes[0], block->mappedSize());
        else
            std::memcpy(data, bytes, qMin<size_t>(std::strlen(bytes) + 1, block->mappedSize()));
    }
    platform::AutoResetEvent(QLatin1String(sharednames::messageEvent)).set();
    out() << "written" << Qt::endl;
    return 0;
}

int printSamplingDecision(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    AcceptHostMessage(0, 0, u"start", 0, nullptr);
    out() << "collect " << (KPivra::instance()->isNeedCollect() ? 1 : 0) << Qt::endl;
    AcceptHostMessage(0, 0, u"QxoHost:QueryProcessExit", 0, nullptr);
    return 0;
}

int printLocalValue(const char *key)
{
    QByteArray plain;
    if (KPivraLocalValues::value(key, &plain))
        out() << "value " << QString::fromUtf8(plain) << Qt::endl;
    else
        out() << "none" << Qt::endl;
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const QString command = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (command == QLatin1String("controller"))
        return runController(argc, argv);
    if (command == QLatin1String("write-block") && argc == 3)
        return writeBlock(QByteArray::fromHex(argv[2]).constData(), false);
    if (command == QLatin1String("fill-block") && argc == 3)
        return writeBlock(argv[2], true);
    if (command == QLatin1String("collect"))
        return printSamplingDecision(argc, argv);
    if (command == QLatin1String("local-value") && argc == 3)
        return printLocalValue(argv[2]);
    std::fprintf(stderr, "usage: corepeer controller"
                         " | write-block HEX | fill-block BYTE | collect | local-value KEY\n");
    return 2;
}
