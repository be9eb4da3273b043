#include "outputfiles.h"
#include "pluginkey.h"
#include "testenvironment.h"

#include <QCoreApplication>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QTcpServer>
#include <QtTest>

#include <algorithm>

// The demo end to end, with real processes only: the reference host loads the real plug-in by
// path, the growth service's stand-in tool sends a message, the plug-in shows the signed
// sample pop-up, and the host's screenshot holds the pop-up's card over the main window.
class TestPopupScreenshot : public QObject
{
    Q_OBJECT

private slots:
    void signedSamplePopUp();

private:
    TestEnvironment m_environment{QStringLiteral("tst_popupscreenshot")};
};

namespace {

// Generous: under wine a process with Qt WebKit takes seconds to start.
constexpr int timeoutMsecs = 90000;

bool isCardWhite(QRgb pixel)
{
    return qRed(pixel) == 255 && qGreen(pixel) == 255 && qBlue(pixel) == 255;
}

// The card: its empty rows are white runs of one start and length, which nothing else of the
// window repeats as often. The runs of at least `minimumRun` pixels that are most common,
// and the rows that have them.
QRect whiteCardIn(const QImage &image, int minimumRun)
{
    QMap<QPair<int, int>, QRect> rowsOfRun;
    for (int y = 0; y < image.height(); ++y) {
        int runStart = 0;
        for (int x = 0; x <= image.width(); ++x) {
            if (x < image.width() && isCardWhite(image.pixel(x, y)))
                continue;
            if (x - runStart >= minimumRun)
                rowsOfRun[qMakePair(runStart, x - runStart)] |= QRect(runStart, y, x - runStart, 1);
            runStart = x + 1;
        }
    }
    QRect card;
    int cardRows = 0;
    for (auto it = rowsOfRun.cbegin(); it != rowsOfRun.cend(); ++it) {
        const int rows = it.value().height();
        if (rows > cardRows) {
            card = it.value();
            cardRows = rows;
        }
    }
    return card;
}

bool isBlack(QRgb pixel)
{
    return qGray(pixel) < 16;
}

QString lastLines(const QString &path, int count)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("(no log)");
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    return lines.mid(std::max(0, int(lines.size()) - count)).join(QLatin1Char('\n'));
}

int runProgram(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(timeoutMsecs))
        return -1;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

} // namespace

void TestPopupScreenshot::signedSamplePopUp()
{
    QTcpServer probe; // a free port for the shell's page server, named in the plug-in's settings
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const QString port = QString::number(probe.serverPort());
    probe.close();
    QVERIFY(writePluginRegistryKey(
        QStringLiteral(KPIVRA_ACCESS_CODE_TEXT),
        {{QStringLiteral("regTipsUrl"), QStringLiteral("http://127.0.0.1:%1/qxo_statics/qxo_wuzzle/index.html").arg(port)}}));

    const QString log = m_environment.tempPath(QStringLiteral("host.log"));
    const QString screenshot = m_environment.tempPath(QStringLiteral("popup.png"));
    // A plain name: a file in the temporary directory on POSIX, a named pipe on Windows.
    const QString control = QStringLiteral("kpivra-popupshot-%1").arg(QCoreApplication::applicationPid());
    QProcess shell;
    shell.setProcessChannelMode(QProcess::ForwardedChannels);
    // With logging on, the plug-in keeps copies of the verified pages in its working directory.
    shell.setWorkingDirectory(m_environment.tempPath(QString()));
    shell.start(QStringLiteral(KPIVRA_SHELL),
                {QStringLiteral("--plugin"), QStringLiteral(KPIVRA_REAL_PLUGIN), QStringLiteral("--registry"),
                 m_environment.registryRoot(), QStringLiteral("--page-port"), port, QStringLiteral("--log"), log,
                 QStringLiteral("--screenshot"), screenshot, QStringLiteral("--control"), control,
                 QStringLiteral("--quit-after"), QString::number(2 * timeoutMsecs / 1000)});
    QTRY_VERIFY_WITH_TIMEOUT(hostLogRecords(log, QStringLiteral("host")).contains(QStringLiteral("start message answered 99"))
                                 || shell.state() == QProcess::NotRunning,
                             timeoutMsecs);
    QCOMPARE(shell.state(), QProcess::Running);

    QCOMPARE(runProgram(QStringLiteral(KPIVRA_KTOVI),
                        {QStringLiteral("send"), QStringLiteral(R"({"title":"Welcome","body":"A first message"})")}),
             0);
    // The page's script ran with the bridge, took the message and set up its heartbeat, the
    // last thing it does on the way up.
    const auto pluginRecordStarting = [&log](const QString &start) {
        const QStringList records = hostLogRecords(log, QStringLiteral("kpivra"));
        return std::any_of(records.cbegin(), records.cend(),
                           [&start](const QString &record) { return record.startsWith(start); });
    };
    QTRY_VERIFY2_WITH_TIMEOUT(pluginRecordStarting(QStringLiteral("KPivraJsApi::regHeartbeatMonitor")),
                              qPrintable(QStringLiteral("the page did not come up; the host log ends:\n")
                                         + lastLines(log, 20)),
                              timeoutMsecs);
    QVERIFY(pluginRecordStarting(QStringLiteral("KPivraJsApi::notifyMsgToJs {\"title\":\"Welcome\"")));

    QCOMPARE(runProgram(QStringLiteral(KPIVRA_HOSTCTL), {QStringLiteral("--control"), control, QStringLiteral("quit")}), 0);
    QVERIFY(shell.waitForFinished(timeoutMsecs));
    QCOMPARE(shell.exitStatus(), QProcess::NormalExit);
    QCOMPARE(shell.exitCode(), 0);
    QVERIFY(hostLogRecords(log, QStringLiteral("host")).contains(QStringLiteral("screenshot written to ") + screenshot));

    const QImage image(screenshot, "PNG");
    QVERIFY(!image.isNull());
    QCOMPARE(qAlpha(image.pixel(5, 5)), 255); // the main window was painted, not an empty canvas
    // The card is 320 page pixels wide (less its padding) and as tall as its messages.
    const QRect card = whiteCardIn(image, 250);
    QVERIFY2(card.width() >= 250 && card.width() <= 400 && card.height() >= 60,
             qPrintable(QStringLiteral("no card in the screenshot: white area %1x%2 at %3,%4")
                            .arg(card.width()).arg(card.height()).arg(card.x()).arg(card.y())));
    // Around the card, the pop-up's transparent margin and shadow show the main window: no
    // black, which a pop-up drawn without its transparency leaves there.
    const QPoint centre = card.center();
    const QList<QPoint> outwards = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    int marginsInside = 0;
    for (const QPoint &direction : outwards) {
        const QPoint edge(direction.x() < 0 ? card.left() : direction.x() > 0 ? card.right() : centre.x(),
                          direction.y() < 0 ? card.top() : direction.y() > 0 ? card.bottom() : centre.y());
        if (!image.rect().contains(edge + direction * 24))
            continue;
        ++marginsInside;
        for (int distance = 1; distance <= 24; ++distance) {
            const QPoint point = edge + direction * distance;
            QVERIFY2(!isBlack(image.pixel(point)),
                     qPrintable(QStringLiteral("black beside the card at %1,%2").arg(point.x()).arg(point.y())));
        }
    }
    QVERIFY(marginsInside >= 2);
}

QTEST_GUILESS_MAIN(TestPopupScreenshot)
#include "tst_popupscreenshot.moc"
