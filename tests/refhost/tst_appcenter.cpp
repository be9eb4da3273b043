// The reference host's app-centre stand-in, reached over copy-data as the plug-in reaches it.

#include "host/hostlog.h"
#include "host/shellmainwindow.h"
#include "outputfiles.h"
#include "platform/copydata.h"
#include "refhost/shell/shellappcenter.h"
#include "shelltestmain.h"
#include "testenvironment.h"

#include <QDataStream>
#include <QLabel>
#include <QtTest>

#include <memory>

namespace {

// Streams a QVariant and not the bare container, so the bytes begin with the type. That is what
// lets the receiver tell a hash from a map with the same entries.
QByteArray serialised(const QVariant &value)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream << value;
    return bytes;
}

} // namespace

// Each row of messages() sends one copy-data message to a fresh app centre and checks both
// outcomes: the single record it leaves in the host log and the bubble it shows or doesn't show. A
// further test holds the documented example bytes against what Qt writes.
class TestAppCenter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void messages_data();
    void messages();
    void documentedBubbleBytes();

private:
    TestEnvironment m_environment{QStringLiteral("tst_appcenter")};
    // Must stay below m_environment, which its initialiser uses: members are constructed in the
    // order of their declaration.
    const QString m_log = m_environment.tempPath(QStringLiteral("host.log"));
};

void TestAppCenter::initTestCase()
{
    // Set once for all rows. messages() deletes the file before each row, and later records go to
    // a new file at the same path.
    HostLog::setLogFile(m_log);
}

void TestAppCenter::messages_data()
{
    QTest::addColumn<quint32>("tag");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("record"); // of the module "appcenter"
    QTest::addColumn<QString>("shown");  // empty: no bubble shows

    // A hash has no fixed order, but the expected records list the keys sorted: id, text, title.
    // The markup in the text has to reach the bubble as plain characters.
    const QVariantHash bubble{{QStringLiteral("title"), QStringLiteral("App centre")},
                              {QStringLiteral("text"), QStringLiteral("Twelve new <b>templates</b>")},
                              {QStringLiteral("id"), 7}};
    QTest::newRow("title and text") << quint32(3) << serialised(bubble)
                                    << QStringLiteral(R"(bubble: {"id":7,"text":"Twelve new <b>templates</b>","title":"App centre"})")
                                    << QStringLiteral("App centre\nTwelve new <b>templates</b>");
    QTest::newRow("content instead of text")
        << quint32(3) << serialised(QVariantHash{{QStringLiteral("content"), QStringLiteral("only this")}})
        << QStringLiteral(R"(bubble: {"content":"only this"})") << QStringLiteral("only this");
    // With no title, text or content to show, the bubble falls back to the same JSON that the log
    // gets.
    QTest::newRow("neither: all of it")
        << quint32(3) << serialised(QVariantHash{{QStringLiteral("n"), 1}, {QStringLiteral("ok"), true}})
        << QStringLiteral(R"(bubble: {"n":1,"ok":true})") << QStringLiteral(R"({"n":1,"ok":true})");
    QTest::newRow("empty bubble") << quint32(3) << serialised(QVariantHash()) << QStringLiteral("bubble: {}")
                                  << QStringLiteral("{}");
    // The payload is the valid bubble of the first row, so the tag alone causes it to be ignored.
    QTest::newRow("another tag") << quint32(4) << serialised(bubble)
                                 << QStringLiteral("copy-data message with tag 4 (%1 bytes) ignored").arg(serialised(bubble).size())
                                 << QString();
    QTest::newRow("a map, not a hash") << quint32(3) << serialised(QVariantMap{{QStringLiteral("title"), 1}})
                                       << QStringLiteral("bubble refused: %1 bytes that are not one QVariantHash")
                                              .arg(serialised(QVariantMap{{QStringLiteral("title"), 1}}).size())
                                       << QString();
    // The hash itself is complete. One extra byte is enough for a refusal, because the message
    // must be one hash and nothing more.
    QTest::newRow("bytes after the hash") << quint32(3) << serialised(bubble) + "x"
                                          << QStringLiteral("bubble refused: %1 bytes that are not one QVariantHash")
                                                 .arg(serialised(bubble).size() + 1)
                                          << QString();
    QTest::newRow("garbage") << quint32(3) << QByteArray("\xff\xff\xff\xff", 4)
                             << QStringLiteral("bubble refused: 4 bytes that are not one QVariantHash") << QString();
    // Values that Qt would read as one QVariant, crashing the shell: lists nested 30000 deep in
    // 270 KB overflow the stack; a list whose count is raised to 0x20000000 asks for more room
    // than Qt can allocate.
    const QByteArray nestedTooDeep = QByteArray::fromHex("0000001c00" "00000001" "000000020074")
                                     + QByteArray::fromHex("0000000900" "00000001").repeated(30000)
                                     + QByteArray::fromHex("0000000200000001");
    // The whole message is only 40 bytes long, so its size gives no hint of the room its count
    // asks for. The other one comes to 270023 bytes: 15 in front, 30000 times 9, and 8 at the end.
    const QByteArray listTooLong = QByteArray::fromHex(
        "0000001c00" "00000001" "0000000a007400690074006c0065" "0000000900" "20000000" "0000000200000001");
    const QList<QPair<const char *, QByteArray>> crashing{{"lists nested without end", nestedTooDeep},
                                                          {"list longer than memory", listTooLong}};
    // Both must end like any other malformed message, with a logged refusal and a shell that still
    // runs.
    for (const auto &row : crashing) {
        QTest::newRow(row.first) << quint32(3) << row.second
                                 << QStringLiteral("bubble refused: %1 bytes that are not one QVariantHash")
                                        .arg(row.second.size())
                                 << QString();
    }
}

void TestAppCenter::messages()
{
    QFETCH(quint32, tag);
    QFETCH(QByteArray, data);
    QFETCH(QString, record);
    QFETCH(QString, shown);
    // The log is compared as a whole below, so records of earlier rows must not remain in it.
    QFile::remove(m_log);
    ShellMainWindow window;
    window.setGeometry(100, 100, 800, 500);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Created after the main window, over which the bubble is placed, and therefore destroyed
    // before it.
    ShellAppCenter appCenter;
    QVERIFY(appCenter.isListening());
    QSignalSpy bubbles(&appCenter, &ShellAppCenter::bubbleShown);

    // The receiver is found by its window class and name. The answer is 1 in each row, also for
    // ignored and refused messages, so the sender can't tell from it whether a bubble was shown;
    // the log record can.
    QCOMPARE(platform::sendCopyData(QLatin1String(ShellAppCenter::className), QLatin1String(ShellAppCenter::windowName),
                                    tag, data),
             1);
    // Retried until it matches, and compared as a list: a second record for the same message would
    // fail as well.
    QTRY_COMPARE(hostLogRecords(m_log, QStringLiteral("appcenter")), QStringList{record});
    QCOMPARE(bubbles.size(), shown.isEmpty() ? 0 : 1);
    QLabel *bubble = appCenter.bubbleWindow();
    if (shown.isEmpty()) {
        QVERIFY(!bubble);
        return;
    }
    QVERIFY(bubble && bubble->isVisible());
    QCOMPARE(bubble->text(), shown);
    QCOMPARE(bubble->textFormat(), Qt::PlainText);
    // At the bottom right of the main window.
    QVERIFY(window.geometry().contains(bubble->geometry()));
    // With the geometry asked for above, the centre is at (499, 349), so the bubble's right edge
    // must lie beyond 499 and its bottom edge beyond 349.
    QVERIFY(bubble->geometry().right() > window.geometry().center().x());
    QVERIFY(bubble->geometry().bottom() > window.geometry().center().y());
}

// The example of docs/ipc.md is what Qt writes for the hash that showBubble({title: 'Hi'}) makes.
void TestAppCenter::documentedBubbleBytes()
{
    QFile page(QStringLiteral(KPIVRA_IPC_DOC));
    QVERIFY(page.open(QIODevice::ReadOnly));
    // Captures the stated byte count and the hex dump, so a change to the wording of that sentence
    // in the document breaks the match.
    const QRegularExpression example(QStringLiteral("sends tag 3 with the (\\d+) bytes\\s+`([0-9a-f ]+)`"));
    const QRegularExpressionMatch match = example.match(QString::fromUtf8(page.readAll()));
    QVERIFY(match.hasMatch());
    // fromHex skips the spaces between the byte pairs.
    const QByteArray documented = QByteArray::fromHex(match.captured(2).toLatin1());
    QCOMPARE(documented.size(), match.captured(1).toInt());
    // The example has a single entry on purpose of a stable result: with several, the order of a
    // hash's entries could vary from run to run.
    QCOMPARE(documented, serialised(QVariantHash{{QStringLiteral("title"), QStringLiteral("Hi")}}));
}

KPIVRA_SHELL_TEST_MAIN(TestAppCenter)
#include "tst_appcenter.moc"
