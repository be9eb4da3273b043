// Runs the Python example of docs/ipc.md against this backend, so that the page keeps
// describing what the plug-in really reads.

#include "platform/autoresetevent.h"
#include "platform/ipcnamespace.h"
#include "platform/namedmutex.h"
#include "platform/sharedmemorysegment.h"
#include "ipcpeerclient.h"
#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The Python example opens its objects by these names, so they must match the ones on the page.
// The lock's name is the block's name plus a suffix.
const QString blockName = QStringLiteral("__KTOVI_SM_{65093ef9-02bd-4c42-a7d9-4d8319a54a18}");
const QString lockName = blockName + QStringLiteral("_wqs_lock_");
const QString eventName = QStringLiteral("ktovi_full_{6c3bb555-e7ce-4568-90f2-b50a8c1e239d}");

// Returns the first fenced Python block of the page, or nothing if the page cannot be opened or
// has no such block; initTestCase turns the empty result into a failure.
QByteArray pythonExample()
{
    QFile page(QStringLiteral(KPIVRA_IPC_DOC));
    if (!page.open(QIODevice::ReadOnly))
        return {};
    // The lazy group stops at the nearest closing fence, and the dot has to match line breaks for
    // the block to span several lines.
    const QRegularExpression block(QStringLiteral("```python\\n(.*?)```"),
                                   QRegularExpression::DotMatchesEverythingOption);
    return block.match(QString::fromUtf8(page.readAll())).captured(1).toUtf8();
}

} // namespace

// The platform classes play the host while a Python process runs the page's code as its peer. One
// test passes messages through the block and the event, the other compares the directories that
// both sides choose in different environments.
class TestIpcDocExample : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void messagesReachTheBlockAndTheEvent();
    void meetsTheHostInOneDirectory_data();
    void meetsTheHostInOneDirectory();

private:
    void startExample(QProcess &python, const QStringList &messages);
    QString exampleDirectory(const QProcessEnvironment &environment);
    QByteArray blockContents();

    TestEnvironment m_env{QStringLiteral("ipcdocexample")};
    QString m_python;
    QByteArray m_example;
};

void TestIpcDocExample::initTestCase()
{
    // A skip in initTestCase skips the test functions too, so they can rely on both m_python and
    // m_example being filled.
    m_python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (m_python.isEmpty())
        QSKIP("python3 is not installed");
    m_example = pythonExample();
    QVERIFY2(m_example.contains("def append_message"), "no Python example found in docs/ipc.md");
}

// Hands the script to Python on standard input, with "-" as its name and the messages as its
// arguments. Python runs the program once the closed channel marks its end. No environment is set,
// so the child inherits this process's variables. The caller waits for the process.
void TestIpcDocExample::startExample(QProcess &python, const QStringList &messages)
{
    python.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    python.start(m_python, QStringList{QStringLiteral("-")} + messages);
    python.write(m_example);
    python.closeWriteChannel();
}

// Copies the whole mapped block, zero bytes included, or returns nothing if a step fails. The
// bytes are copied after the lock is released, so call this once the writing process has finished.
QByteArray TestIpcDocExample::blockContents()
{
    platform::NamedMutex lock(lockName);
    platform::SharedMemorySegment block(blockName);
    if (!lock.lock())
        return {};
    const bool mapped = block.createOrOpen(4096) && block.map();
    lock.unlock();
    return mapped ? QByteArray(static_cast<const char *>(block.data()), int(block.mappedSize()))
                  : QByteArray();
}

void TestIpcDocExample::messagesReachTheBlockAndTheEvent()
{
    platform::AutoResetEvent message(eventName); // keeps the set while Python exits
    platform::NamedMutex lock(lockName);
    QVERIFY(message.isValid() && lock.isValid());
    const QString blockPath = platform::ipcObjectPath(blockName, "shm");

    // Taking the lock before Python starts makes it wait at a known point, where the absence of
    // the block can be checked.
    QVERIFY(lock.lock());
    QProcess first;
    startExample(first, {QStringLiteral("first message"), QStringLiteral("zweite \u00fc")});
    QVERIFY(first.waitForStarted());
    QVERIFY(!QFile::exists(blockPath)); // Python waits for the lock before creating the block
    QVERIFY(lock.unlock());
    QVERIFY(first.waitForFinished());
    QCOMPARE(first.exitCode(), 0);

    // A mapping covers whole pages, so with pages of 16384 bytes the block has that size, and with
    // pages of 4096 bytes it stays at 4096.
    const std::uint32_t size = std::max<std::uint32_t>(platform::SharedMemorySegment::pageSize(), 4096);
    // The text takes 25 bytes: 13 for the first message, 3 for the separator and 9 for the second,
    // whose last letter is two bytes in UTF-8. In a block of 4096 bytes, 4071 zeros follow.
    const QByteArray text = QStringLiteral("first message|||zweite \u00fc").toUtf8();
    QCOMPARE(blockContents(), text + QByteArray(int(size) - text.size(), '\0'));
    struct stat st {};
    QCOMPARE(stat(QFile::encodeName(blockPath).constData(), &st), 0);
    // The mask drops the file type from st_mode and keeps the permission bits.
    QCOMPARE(st.st_mode & 07777, mode_t(0600));
    // A timeout of 0 polls without waiting, and the result is the index of the event that was set.
    // This wait uses up the set, so the next one times out.
    QCOMPARE(platform::AutoResetEvent::waitAny({&message}, 0), 0);
    QCOMPARE(platform::AutoResetEvent::waitAny({&message}, 0),
             int(platform::AutoResetEvent::WaitTimedOut));

    // Once the reader has emptied the block, the next message starts it without a separator.
    {
        platform::SharedMemorySegment block(blockName);
        QVERIFY(lock.lock());
        QVERIFY(block.createOrOpen(size) && block.map());
        // Clearing the whole block leaves no bytes of the longer first text behind the next,
        // shorter one.
        std::memset(block.data(), 0, block.mappedSize());
        QVERIFY(lock.unlock());
    }
    QProcess second;
    startExample(second, {QStringLiteral("third")});
    QVERIFY(second.waitForFinished());
    QCOMPARE(second.exitCode(), 0);
    // The explicit length makes the zero after the text part of the comparison. A separator left
    // in front or old text behind would both fail it.
    QVERIFY(blockContents().startsWith(QByteArray("third\0", 6)));
    QCOMPARE(platform::AutoResetEvent::waitAny({&message}, 0), 0);
}

// The object directory that the example's object_dir() picks in that environment, or "error".
QString TestIpcDocExample::exampleDirectory(const QProcessEnvironment &environment)
{
    QProcess python;
    python.setProcessEnvironment(environment);
    python.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    python.start(m_python, {QStringLiteral("-")});
    // Disabling the main guard loads the functions without sending a message. The replacement
    // works on a copy and needs the guard to be spelled exactly like this on the page.
    python.write(QByteArray(m_example).replace("if __name__ == \"__main__\":", "if False:"));
    // The leading line break keeps the call on a line of its own, however the example ends.
    python.write("\nprint(object_dir())\n");
    python.closeWriteChannel();
    // A crash or a timeout gives a text that no row expects, so it cannot pass for the "error" of
    // a refused directory.
    if (!python.waitForFinished() || python.exitStatus() != QProcess::NormalExit)
        return QStringLiteral("no result");
    return python.exitCode() == 0 ? QString::fromUtf8(python.readAllStandardOutput()).trimmed()
                                  : QStringLiteral("error");
}

void TestIpcDocExample::meetsTheHostInOneDirectory_data()
{
    QTest::addColumn<QString>("runtimeDir"); // "missing", "private", "open" (0755), "foreign" or "unset"
    QTest::addColumn<bool>("peerFirst");
    QTest::addColumn<QString>("peer"); // where each reaches: "runtime", "fallback" or "error"
    QTest::addColumn<QString>("host");

    // The host's Qt creates a missing runtime directory; a peer that came first must not have
    // settled elsewhere meanwhile.
    QTest::newRow("missing, peer first") << QStringLiteral("missing") << true << QStringLiteral("error") << QStringLiteral("runtime");
    // The host has created the directory by the time the peer looks, so the peer finds it instead
    // of failing.
    QTest::newRow("missing, host first") << QStringLiteral("missing") << false << QStringLiteral("runtime") << QStringLiteral("runtime");
    QTest::newRow("private, peer first") << QStringLiteral("private") << true << QStringLiteral("runtime") << QStringLiteral("runtime");
    QTest::newRow("private, host first") << QStringLiteral("private") << false << QStringLiteral("runtime") << QStringLiteral("runtime");
    QTest::newRow("open to others, peer first") << QStringLiteral("open") << true << QStringLiteral("error") << QStringLiteral("error");
    QTest::newRow("open to others, host first") << QStringLiteral("open") << false << QStringLiteral("error") << QStringLiteral("error");
    QTest::newRow("unset, peer first") << QStringLiteral("unset") << true << QStringLiteral("fallback") << QStringLiteral("fallback");
    QTest::newRow("unset, host first") << QStringLiteral("unset") << false << QStringLiteral("fallback") << QStringLiteral("fallback");
    QTest::newRow("another user's, peer first") << QStringLiteral("foreign") << true << QStringLiteral("fallback") << QStringLiteral("fallback");
}

// Prepares the runtime directory that the row describes, runs both sides in the row's order with
// one environment, and compares where each ended up. The example then runs once more: in "missing,
// peer first" it fails the first time, and reaches the host's directory once the host has created
// it.
void TestIpcDocExample::meetsTheHostInOneDirectory()
{
    QFETCH(QString, runtimeDir);
    QFETCH(bool, peerFirst);
    QFETCH(QString, peer);
    QFETCH(QString, host);
    const bool foreign = runtimeDir == QLatin1String("foreign");
    if (foreign && geteuid() != 0)
        QSKIP("giving a directory to another user needs root");
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    // This is just a path so far; in the "missing" and "unset" rows nothing is created there.
    const QString runtime = temp.filePath(QStringLiteral("run"));
    if (runtimeDir != QLatin1String("missing") && runtimeDir != QLatin1String("unset"))
        QCOMPARE(mkdir(QFile::encodeName(runtime).constData(), runtimeDir == QLatin1String("open") ? 0755 : 0700), 0);
    if (foreign)
        QCOMPARE(chown(QFile::encodeName(runtime).constData(), 4242, 4242), 0);
    // Starting from the current environment keeps the other variables the same for both processes,
    // so the runtime directory is the only difference between rows.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (runtimeDir == QLatin1String("unset"))
        environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    else
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    const QString scoped = QStringLiteral("/kpivra/") + m_env.ipcScope();
    // For user id 1000, "fallback" becomes /tmp/kpivra-1000/kpivra/ plus the scope. Other words,
    // such as "error", pass through unchanged and are compared with what the two runs return.
    const auto expected = [&](const QString &base) {
        if (base == QLatin1String("runtime"))
            return runtime + scoped;
        if (base == QLatin1String("fallback"))
            return QStringLiteral("/tmp/kpivra-") + QString::number(geteuid()) + scoped;
        return base;
    };
    // Reports failures with the same words as exampleDirectory, so the two results can be compared
    // directly.
    const auto runHost = [&] {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(ipcpeer::program(), {QStringLiteral("ipc-dir")});
        if (!process.waitForFinished())
            return QStringLiteral("no result");
        return process.exitCode() == 0 ? QString::fromUtf8(process.readAllStandardOutput()).trimmed()
                                       : QStringLiteral("error");
    };

    QString peerDir, hostDir;
    if (peerFirst) {
        peerDir = exampleDirectory(environment);
        hostDir = runHost();
    } else {
        hostDir = runHost();
        peerDir = exampleDirectory(environment);
    }
    QCOMPARE(peerDir, expected(peer));
    QCOMPARE(hostDir, expected(host));
    // Whoever comes after the host reaches the host's directory.
    QCOMPARE(exampleDirectory(environment), hostDir);
    // The fallback lies outside the temporary directory and has to be removed here. The
    // comparisons above return on a mismatch, so hostDir is known to be that path before it is
    // deleted recursively.
    if (runtimeDir == QLatin1String("unset") || foreign)
        QDir(hostDir).removeRecursively();
}

QTEST_GUILESS_MAIN(TestIpcDocExample)
#include "tst_ipcdocexample.moc"
