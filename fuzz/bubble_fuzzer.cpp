// A bubble as the reference host's app-centre stand-in receives it: the bytes of a copy-data
// message with the bubble tag, which should hold one QVariantHash written with QDataStream.
// What it accepts it shows; written again, it is accepted again with the same entries.

#include "fuzzcheck.h"
#include "refhost/shell/shellappcenter.h"

#include <QApplication>
#include <QDataStream>
#include <QStringList>

namespace {

// A stream may hold a key more than once; each entry counts.
QStringList sortedKeys(const QVariantHash &bubble)
{
    QStringList keys = bubble.keys();
    keys.sort();
    return keys;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    silenceQtMessages();
    // As in the shell, an application with a GUI is there: a QVariant in the stream may be of
    // any of its types (images, pixmaps, icons...).
    qputenv("QT_QPA_PLATFORM", "offscreen");
    new QApplication(*argc, *argv); // lives to the end
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    QVariantHash bubble;
    if (!ShellAppCenter::readBubble(bytes, &bubble))
        return 0;
    ShellAppCenter::bubbleText(bubble); // what the stand-in shows and logs

    QByteArray written;
    QDataStream stream(&written, QIODevice::WriteOnly);
    stream << QVariant(bubble);
    QVariantHash again;
    FUZZ_CHECK(ShellAppCenter::readBubble(written, &again));
    FUZZ_CHECK(sortedKeys(again) == sortedKeys(bubble));
    return 0;
}
