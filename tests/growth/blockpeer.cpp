// A second (third, ...) process for the tests of the growth service's shared blocks. It needs
// the platform layer and the blocks only, so it runs on every platform.
//
//   blockpeer creator NAME         opens the tick counter NAME; prints "creator C cell1 V"
//   blockpeer increment NAME N     N locked read-modify-write increments of cell 1; prints "done"
//   blockpeer hold NAME            takes the counter's lock, prints "locked", waits to be killed
//   blockpeer alternate NAME N     N locked writes of cell 1, alternately 0 and -1 (every byte
//                                  changes), then sets cell 2 to 1
//   blockpeer write WRITER COUNT   appends the messages "WRITER.0" ... "WRITER.<COUNT-1>" to the
//                                  message block one at a time, waiting while the block is full,
//                                  and sets the message event after each; prints "done"
//   blockpeer bits                 prints "bits 32" or "bits 64"

#include "growth/ktovifastticker.h"
#include "growth/kwinsharedmemory.h"
#include "growth/messageblock.h"
#include "growth/sharednames.h"
#include "platform/autoresetevent.h"

#include <QCoreApplication>
#include <QTextStream>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

int printCreator(const QString &name)
{
    const auto block = tovi::KWinSharedMemory::open(name);
    KToviFastTicker ticker(name);
    out() << "creator " << (block->isCreator() ? 1 : 0) << " cell1 " << ticker.get(1, -1) << Qt::endl;
    return 0;
}

int increment(const QString &name, int count)
{
    KToviFastTicker ticker(name);
    for (int i = 0; i < count; ++i) {
        ticker.lock();
        ticker.set(1, ticker.get(1, 0) + 1);
        ticker.unlock();
    }
    out() << "done" << Qt::endl;
    return 0;
}

int alternate(const QString &name, int count)
{
    KToviFastTicker ticker(name);
    for (int i = 0; i < count; ++i)
        ticker.set(1, i % 2 ? 0 : -1);
    ticker.set(2, 1);
    return 0;
}

int holdLock(const QString &name)
{
    KToviFastTicker ticker(name);
    ticker.lock();
    out() << "locked" << Qt::endl;
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

// A full block is emptied by the reader; the writer tries again a little later, as the
// growth service would.
int writeMessages(const QString &writer, int count)
{
    const auto block = tovi::KWinSharedMemory::open(QLatin1String(sharednames::messageBlock));
    platform::AutoResetEvent arrived(QLatin1String(sharednames::messageEvent));
    if (!block->data() || !arrived.isValid()) {
        std::fprintf(stderr, "blockpeer: cannot open the message block or event\n");
        return 1;
    }
    for (int i = 0; i < count; ++i) {
        const QStringList message{writer + QLatin1Char('.') + QString::number(i)};
        QString error;
        while (!messageblock::append(*block, message, &error))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        arrived.set();
    }
    out() << "done" << Qt::endl;
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const QString command = args.value(0);
    if (command == QLatin1String("creator") && args.size() == 2)
        return printCreator(args.at(1));
    if (command == QLatin1String("increment") && args.size() == 3)
        return increment(args.at(1), args.at(2).toInt());
    if (command == QLatin1String("alternate") && args.size() == 3)
        return alternate(args.at(1), args.at(2).toInt());
    if (command == QLatin1String("hold") && args.size() == 2)
        return holdLock(args.at(1));
    if (command == QLatin1String("write") && args.size() == 3)
        return writeMessages(args.at(1), args.at(2).toInt());
    if (command == QLatin1String("bits") && args.size() == 1) {
        out() << "bits " << sizeof(void *) * 8 << Qt::endl;
        return 0;
    }
    std::fprintf(stderr, "usage: blockpeer creator NAME | increment NAME N | hold NAME | alternate NAME N"
                         " | write WRITER COUNT | bits\n");
    return 2;
}
