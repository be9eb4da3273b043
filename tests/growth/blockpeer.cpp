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
//   blockpeer write-block HEX      writes the bytes given in hexadecimal (and a zero byte) into the
//                                  message block
//   blockpeer fill-block BYTE      fills the whole message block with BYTE, leaving no zero byte;
//                                  both set the message event, as a careless writer would
//   blockpeer grow-block SIZE      under the lock, opens the message block with SIZE bytes, which
//                                  grows a smaller block's file; writes nothing
//   blockpeer hold-block MSG       takes the message block's lock, appends MSG, sets the event and
//                                  prints "locked"; releases the lock on the line "release"
//   blockpeer cut-in-block HEX     takes the message block's lock, puts the bytes given in
//                                  hexadecimal after the pending text, as a writer does before
//                                  its zero byte, prints "locked" and waits, lock held, to be killed
//   blockpeer bits                 prints "bits 32" or "bits 64"

#include "growth/ktovifastticker.h"
#include "growth/kwinsharedmemory.h"
#include "growth/messageblock.h"
#include "growth/sharednames.h"
#include "platform/autoresetevent.h"

#include <QCoreApplication>
#include <QTextStream>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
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

int growBlock(std::uint32_t size)
{
    tovi::KWinSharedMemory block(QLatin1String(sharednames::messageBlock));
    const tovi::KWinSharedMemory::Locker hold(block);
    if (!hold.isLocked() || !block.create(size)) {
        std::fprintf(stderr, "cannot open the message block: %s\n", qPrintable(block.errorString()));
        return 1;
    }
    return 0;
}

int holdBlock(const QString &message)
{
    const auto block = tovi::KWinSharedMemory::open(QLatin1String(sharednames::messageBlock));
    tovi::KWinSharedMemory::Locker hold(*block);
    QString error;
    if (!block->data() || !messageblock::append(*block, {message}, &error)) {
        std::fprintf(stderr, "cannot write the message block: %s\n", qPrintable(error));
        return 1;
    }
    platform::AutoResetEvent(QLatin1String(sharednames::messageEvent)).set();
    out() << "locked" << Qt::endl;
    char line[64] = {};
    while (fgets(line, sizeof line, stdin) && qstrcmp(line, "release\n") != 0) {
    }
    return 0;
}

int cutInBlock(const QByteArray &bytes)
{
    const auto block = tovi::KWinSharedMemory::open(QLatin1String(sharednames::messageBlock));
    tovi::KWinSharedMemory::Locker hold(*block);
    auto *data = static_cast<char *>(block->data());
    if (!hold.isLocked() || !data) {
        std::fprintf(stderr, "cannot write the message block: %s\n", qPrintable(block->errorString()));
        return 1;
    }
    const size_t pending = qstrnlen(data, block->mappedSize());
    if (pending + size_t(bytes.size()) >= block->mappedSize()) {
        std::fprintf(stderr, "the bytes do not fit in the message block\n");
        return 1;
    }
    std::memcpy(data + pending, bytes.constData(), size_t(bytes.size()));
    out() << "locked" << Qt::endl;
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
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
    if (command == QLatin1String("write-block") && args.size() == 2)
        return writeBlock(QByteArray::fromHex(args.at(1).toLatin1()).constData(), false);
    if (command == QLatin1String("fill-block") && args.size() == 2)
        return writeBlock(args.at(1).toLocal8Bit().constData(), true);
    if (command == QLatin1String("grow-block") && args.size() == 2)
        return growBlock(args.at(1).toUInt());
    if (command == QLatin1String("hold-block") && args.size() == 2)
        return holdBlock(args.at(1));
    if (command == QLatin1String("cut-in-block") && args.size() == 2)
        return cutInBlock(QByteArray::fromHex(args.at(1).toLatin1()));
    if (command == QLatin1String("bits") && args.size() == 1) {
        out() << "bits " << sizeof(void *) * 8 << Qt::endl;
        return 0;
    }
    std::fprintf(stderr, "usage: blockpeer creator NAME | increment NAME N | hold NAME | alternate NAME N"
                         " | write WRITER COUNT | write-block HEX | fill-block BYTE | grow-block SIZE"
                         " | hold-block MSG | cut-in-block HEX | bits\n");
    return 2;
}
