/*
 * Checks that the transparent margin of a pop-up shows what lies below it with a compositing
 * manager, without one, and after one has stopped. Each row starts its own X server, the manager
 * if wanted, and the shell with a page written by the test. The page places the pop-up and logs
 * the position; the test reads it from the log, scales it to device pixels and samples the screen
 * through its own xcb connection. The processes are stopped in reverse order of their start, so
 * the X server goes last.
 */
#include "testenvironment.h"
#include "outputfiles.h"

#include <QColor>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace {

// A rounded card 20 page pixels inside a transparent pop-up, placed over the main window's
// pages; the page writes where it put itself.
const char cardPage[] = R"HTML(<!DOCTYPE html>
<html><head><style>
html, body { margin: 0; background: transparent; }
#card { position: absolute; left: 20px; top: 20px; right: 20px; bottom: 20px; border-radius: 14px;
        background: rgb(220, 0, 0); }
</style><script src="card.js"></script></head><body><div id="card"></div></body></html>
)HTML";
// The record is logged only after the placing and showing calls have been answered, so it gives
// the final position, though not yet proof that anything is painted. With the main window at 100,
// 50 the pop-up goes to 160, 210 and its card covers 180 to 340 across and 230 to 310 down.
const char cardScript[] = R"JS(kpivra.call('aboutToReady');
kpivra.call('getMainWindowGeometry').then(function (main) {
  var x = main.x + 60, y = main.y + 160;
  kpivra.call('adjustPos', { x: x, y: y, width: 200, height: 120 }).then(function () {
    return kpivra.call('setDialogVisible', { visible: true });
  }).then(function () { console.log('placed ' + x + ' ' + y + ' ' + main.dpi); });
});
)JS";

// The file is closed on return, so its bytes are written out before the shell is started.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

// The X server's own view of the screen: what the user sees.
class Screen
{
public:
    explicit Screen(const QByteArray &display)
        : m_connection(xcb_connect(display.constData(), &m_screenNumber))
    {
    }
    ~Screen() { xcb_disconnect(m_connection); }

    // xcb_connect() returns a connection object even when it fails, so the error has to be asked
    // for here, and the destructor disconnects in either case.
    bool isOpen() const { return !xcb_connection_has_error(m_connection); }

    bool compositorRuns() const
    {
        // By convention a compositing manager owns the selection named after its screen, such as
        // _NET_WM_CM_S0 for screen 0, so an owner means one is running. xcb replies are allocated
        // with malloc, hence the deleters that call free.
        const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(m_screenNumber);
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
            xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, uint16_t(name.size()), name.constData()),
                                  nullptr),
            &std::free);
        if (!atom)
            return false;
        std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
            xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, atom->atom), nullptr),
            &std::free);
        return owner && owner->owner != XCB_NONE;
    }

    // The colour of one pixel of the root window (24-bit true colour).
    QRgb pixel(int x, int y) const
    {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        // An image of the root window includes the visible windows above it, so this reads the
        // finished screen. A point outside the screen gives an error and no reply; the result is
        // then 0, which reads as black and cannot pass for the red card.
        std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> image(
            xcb_get_image_reply(m_connection,
                                xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, root, int16_t(x), int16_t(y), 1, 1,
                                              ~0u),
                                nullptr),
            &std::free);
        if (!image || xcb_get_image_data_length(image.get()) < 4)
            return 0;
        const uint8_t *data = xcb_get_image_data(image.get());
        // The four bytes of a pixel come as blue, green, red and padding on a little-endian
        // server, so the card's red arrives as 0, 0, 220.
        return qRgb(data[2], data[1], data[0]);
    }

private:
    // Must stay declared before m_connection: xcb_connect() writes the screen number while
    // m_connection is initialised, and a later initialiser would set it back to 0.
    int m_screenNumber = 0;
    xcb_connection_t *m_connection;
};

bool near(QRgb a, QRgb b)
{
    // Each channel may differ by up to 8, so a red of 212 still matches 220 and 211 does not.
    // Alpha is ignored.
    return qAbs(qRed(a) - qRed(b)) <= 8 && qAbs(qGreen(a) - qGreen(b)) <= 8 && qAbs(qBlue(a) - qBlue(b)) <= 8;
}

QString colour(QRgb pixel)
{
    return QStringLiteral("rgb(%1, %2, %3)").arg(qRed(pixel)).arg(qGreen(pixel)).arg(qBlue(pixel));
}

// Asks the process to end and kills it after ten seconds. Returning early for one that is not
// running allows the call for a manager that was never started or has already been stopped.
void stop(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(10000))
        process.kill();
    process.waitForFinished(10000);
}

} // namespace

class TestCompositing : public QObject
{
    Q_OBJECT

private slots:
    void marginsShowWhatLiesBelow_data();
    void marginsShowWhatLiesBelow();

private:
    TestEnvironment m_environment{QStringLiteral("tst_compositing")};
    // Appended to the scope, giving endings -0, -1 and so on, so that a row cannot meet objects of
    // the shell before it.
    int m_runs = 0; // each shell gets named objects of its own
};

void TestCompositing::marginsShowWhatLiesBelow_data()
{
    QTest::addColumn<bool>("compositor");
    QTest::addColumn<bool>("compositorStops"); // once the pop-up shows

    QTest::newRow("compositing manager") << true << false;
    QTest::newRow("no compositing manager") << false << false;
    QTest::newRow("compositing manager stops") << true << true;
}

void TestCompositing::marginsShowWhatLiesBelow()
{
    QFETCH(bool, compositor);
    QFETCH(bool, compositorStops);

    const QString xvfbProgram = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    const QString xcompmgrProgram = QStandardPaths::findExecutable(QStringLiteral("xcompmgr"));
    if (xvfbProgram.isEmpty() || xcompmgrProgram.isEmpty())
        QSKIP("needs the Debian packages xvfb and xcompmgr (./run deps installs them when run as root)");

    // Declared before the connection and the other processes, so on an early return from a failed
    // check the server is destroyed last.
    QProcess xvfb;
    // With -displayfd 1 the server picks a free display and prints its number once it is ready. A
    // line of 99 therefore becomes display :99, and no fixed number can clash with a running
    // server.
    xvfb.start(xvfbProgram, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                             QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                             QStringLiteral("tcp")});
    QTRY_VERIFY_WITH_TIMEOUT(xvfb.canReadLine() || xvfb.state() == QProcess::NotRunning, 30000);
    QVERIFY2(xvfb.state() == QProcess::Running, xvfb.readAllStandardError().constData());
    const QByteArray display = ':' + xvfb.readLine().trimmed();
    Screen screen(display);
    QVERIFY(screen.isOpen());

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    QProcess xcompmgr;
    if (compositor) {
        xcompmgr.setProcessEnvironment(environment);
        xcompmgr.start(xcompmgrProgram, QStringList());
        // The shell starts only after the manager owns its selection, so in these rows it finds
        // compositing active from the beginning.
        QTRY_VERIFY_WITH_TIMEOUT(screen.compositorRuns(), 30000);
    }

    const QString dir = m_environment.tempPath(QStringLiteral("card"));
    QVERIFY(QDir().mkpath(dir));
    writeFile(dir + QLatin1String("/card.html"), cardPage);
    writeFile(dir + QLatin1String("/card.js"), cardScript);
    const QString log = m_environment.tempPath(QStringLiteral("card.log"));
    // The rows share one path, and a record from the previous row would be taken for this shell's
    // position.
    QFile::remove(log);
    QProcess shell;
    shell.setProcessEnvironment(environment);
    shell.setWorkingDirectory(m_environment.tempPath(QString()));
    shell.start(QStringLiteral(KPIVRA_SHELL),
                {QStringLiteral("--preview"), QStringLiteral("card.html"), QStringLiteral("--watch"), dir,
                 QStringLiteral("--window-size"), QStringLiteral("600x400"), QStringLiteral("--log"), log,
                 QStringLiteral("--ipc-scope"), m_environment.ipcScope() + QLatin1Char('-') + QString::number(m_runs++)});

    // Where the pop-up went, in device pixels.
    const QRegularExpression placed(QStringLiteral("^page console: \\S+: placed (\\d+) (\\d+) ([\\d.]+)$"));
    QStringList records;
    // The wait also ends when the shell exits, so the check below asks for a record as well and
    // otherwise shows the log and the error output.
    const bool placedInTime = QTest::qWaitFor(
        [&] {
            records = hostLogRecords(log, QStringLiteral("host")).filter(placed);
            return !records.isEmpty() || shell.state() == QProcess::NotRunning;
        },
        60000);
    QVERIFY2(placedInTime && !records.isEmpty(),
             qPrintable(hostLogRecords(log, QStringLiteral("host")).join(QLatin1Char('\n'))
                        + QString::fromLocal8Bit(shell.readAllStandardError())));
    const QRegularExpressionMatch match = placed.match(records.first());
    const double scale = match.captured(3).toDouble();
    // Page pixels times the logged scale, with the fraction cut off: at 1.5 an offset of 100
    // becomes 150, at 1.25 an offset of 6 becomes 7.
    const auto device = [scale](int pagePixels) { return int(pagePixels * scale); };
    const int x = device(match.captured(1).toInt());
    const int y = device(match.captured(2).toInt());

    // The card is on screen; the pop-up's margin shows the main window below it, as the
    // window's page area does just below the pop-up.
    QTRY_VERIFY_WITH_TIMEOUT(near(screen.pixel(x + device(100), y + device(60)), qRgb(220, 0, 0)), 30000);
    if (compositorStops) {
        stop(xcompmgr);
        QTRY_VERIFY_WITH_TIMEOUT(!screen.compositorRuns(), 30000);
        // The card has to be on screen again after the manager has gone, before the margin is
        // judged.
        QTRY_VERIFY_WITH_TIMEOUT(near(screen.pixel(x + device(100), y + device(60)), qRgb(220, 0, 0)), 30000);
    }
    // Both samples share a column 6 pixels in from the pop-up's left edge. Row 6 lies in the 20
    // pixel margin, and row 140 lies 20 pixels below the pop-up, which is 120 high.
    const QRgb below = screen.pixel(x + device(6), y + device(140));
    // The margin is sampled again on each try because it may be repainted later than the card,
    // while the colour to match stays as read once above.
    QTRY_VERIFY2_WITH_TIMEOUT(near(screen.pixel(x + device(6), y + device(6)), below),
                              qPrintable(QStringLiteral("margin %1, below the pop-up %2")
                                             .arg(colour(screen.pixel(x + device(6), y + device(6))), colour(below))),
                              5000);

    stop(shell);
    stop(xcompmgr);
    stop(xvfb);
}

QTEST_GUILESS_MAIN(TestCompositing)
#include "tst_compositing.moc"
