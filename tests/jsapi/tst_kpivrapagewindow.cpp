/*
 * Calls bridge methods from a dialog's page and checks the JSON answer and, for calls that change
 * a window, the state that window ends in. A test opens its dialog, brings it into the starting
 * state its row asks for and then goes through popuppage::call. Where a call answers with none,
 * the log records show which value the bridge handled. The read-only queries share one body in the
 * base class, so their rows carry both the set-up and the expected answer.
 */
#include "bridgetestcase.h"
#include "dialog/kpivrawebdialog.h"
#include "host/hoststyle.h"
#include "host/shellheaderbar.h"
#include "host/shellmainwindow.h"
#include "popuppage.h"
#include "shelltestmain.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <QtTest>

using namespace bridgetest;

// Where a page's dialogs are and how they stand: placement, z-order, activation, and the
// queries about the main window, its avatar and tabs and the screens.
class TestKPivraPageWindow : public BridgeTestCase
{
    Q_OBJECT
public:
    TestKPivraPageWindow()
        : BridgeTestCase(QStringLiteral("tst_kpivrapagewindow"))
    {
    }

private slots:
    void adjustPos_data();
    void adjustPos();
    void activateWindow();
    void setWindowStaysState_data();
    void setWindowStaysState();
    void queries_data();
    void queries();
};

void TestKPivraPageWindow::adjustPos_data()
{
    QTest::addColumn<bool>("withMainWindow");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("callstatus");

    // An empty id stands for the calling page's own dialog: this row and the next send id: '' and
    // still expect "ok".
    QTest::newRow("own dialog") << true << "" << "ok";
    QTest::newRow("without a main window: sized, not placed") << false << "" << "ok";
    QTest::newRow("unknown id") << true << "9999" << "error";
}

void TestKPivraPageWindow::adjustPos()
{
    QFETCH(bool, withMainWindow);
    QFETCH(QString, id);
    QFETCH(QString, callstatus);

    // Handing over a plain widget in place of the default leaves the dialog with no main window to
    // be placed against.
    QWidget noMainWindow;
    KPivraWebDialog *dialog = openDialog(withMainWindow ? nullptr : &noMainWindow);
    QVERIFY(dialog);
    dialog->show();
    // Taken after show(), so that it is the place the dialog really has. Both the error row and
    // the row without a main window are compared with it.
    const QRect before = dialog->geometry();

    const QJsonObject result = popuppage::call(dialog, QStringLiteral("adjustPos"),
                                    QStringLiteral("{id: '%1', x: 100, y: 80, width: 200, height: 100}").arg(id));
    QCOMPARE(result, (QJsonObject{{QStringLiteral("callstatus"), callstatus}}));
    if (callstatus == QLatin1String("error")) {
        QCOMPARE(dialog->geometry(), before);
        return;
    }
    QCOMPARE(dialog->size(), HostStyle::dpiScaledSize(200, 100));
    // Equal limits mean that the call fixes the size as well as setting it, so the user can't
    // resize the dialog afterwards.
    QCOMPARE(dialog->minimumSize(), dialog->maximumSize());
    if (withMainWindow)
        QCOMPARE(dialog->geometry(), HostStyle::dpiScaledRect(QRect(100, 80, 200, 100)));
    else
        QCOMPARE(dialog->pos(), before.topLeft());
}

void TestKPivraPageWindow::activateWindow()
{
    KPivraWebDialog *dialog = openDialog();
    QVERIFY(dialog);
    dialog->showMinimized();
    // Without this wait the checks after the call could pass on a dialog that had never been
    // minimised.
    QTRY_VERIFY(dialog->isMinimized());

    QCOMPARE(popuppage::call(dialog, QStringLiteral("activateWindow")), none);
    QVERIFY(!dialog->isMinimized());
    QVERIFY(dialog->isVisible());
    // Restoring and showing must be done by the time the call returns. Activation is granted by
    // the window system later, so it is polled.
    QTRY_COMPARE(QApplication::activeWindow(), dialog);
    QVERIFY(records().contains(QStringLiteral("KPivraJsApi::activateWindow success ")));
}

void TestKPivraPageWindow::setWindowStaysState_data()
{
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<bool>("onTopBefore");
    QTest::addColumn<bool>("onTopAfter");
    QTest::addColumn<QString>("record");

    // The rows that expect a change start in the opposite state, so that a call that does nothing
    // fails them.
    QTest::newRow("top-most") << "{staysState: 2}" << false << true << "KPivraJsApi::setWindowStaysState 2 ";
    QTest::newRow("normal") << "{staysState: 1}" << true << false << "KPivraJsApi::setWindowStaysState 1 ";
    QTest::newRow("missing: normal") << "{}" << true << false << "KPivraJsApi::setWindowStaysState 1 ";
    QTest::newRow("bottom") << "{staysState: 3}" << true << false << "KPivraJsApi::setWindowStaysState 3 ";
    // Starts on top, because a fall-back to normal would look like "unchanged" on a dialog that
    // was normal already. The value is still logged as it came.
    QTest::newRow("other value: unchanged") << "{staysState: 7}" << true << true
                                            << "KPivraJsApi::setWindowStaysState 7 ";
}

void TestKPivraPageWindow::setWindowStaysState()
{
    QFETCH(QString, arguments);
    QFETCH(bool, onTopBefore);
    QFETCH(bool, onTopAfter);
    QFETCH(QString, record);

    KPivraWebDialog *dialog = openDialog();
    QVERIFY(dialog);
    // The starting state is set through the method under test, so these rows also depend on
    // staysState 2 working.
    if (onTopBefore)
        QCOMPARE(popuppage::call(dialog, QStringLiteral("setWindowStaysState"), QStringLiteral("{staysState: 2}")), none);
    // The set-up call leaves a setWindowType record of its own, which would satisfy the last check
    // below if it stayed.
    clearOutputs();

    QCOMPARE(popuppage::call(dialog, QStringLiteral("setWindowStaysState"), arguments), none);
    // The handle is null until the window has been created, so it is checked before its flags are
    // read.
    QVERIFY(dialog->windowHandle());
    QCOMPARE(dialog->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint), onTopAfter);
    QVERIFY(records().contains(record));
    QVERIFY(records().contains(QStringLiteral("KPivraJsApi::setWindowType success ")));
}

void TestKPivraPageWindow::queries_data()
{
    addQueryColumns();

    // QTest needs each value in exactly its column's type, hence the lambdas wrapped in HostAction
    // or Answer. A row gives the set-up action, the method, its arguments and the expected answer,
    // in that order.
    const HostAction nothing = [](ShellMainWindow *, KPivraWebDialog *, HostSwitchSettings *) {};
    // Page pixels at the scale factor 1.5: device values divided and truncated.
    QTest::newRow("avatar geometry") << nothing << "getAvatarGeometry" << "{}" << Answer([](ShellMainWindow *window) {
        // Worked out from the live window, since the avatar's place on the screen can't be written
        // down beforehand. A device x of 101 becomes 67 (67.33 truncated).
        const QWidget *avatar = window->headerBar()->avatarWidget();
        const QPoint at = avatar->mapToGlobal(QPoint(0, 0));
        return QJsonObject{{QStringLiteral("x"), int(at.x() / 1.5)}, {QStringLiteral("y"), int(at.y() / 1.5)},
                           {QStringLiteral("width"), int(avatar->width() / 1.5)},
                           {QStringLiteral("height"), int(avatar->height() / 1.5)},
                           {QStringLiteral("callstatus"), QStringLiteral("ok")}};
    });
    QTest::newRow("no avatar shown")
        << HostAction([](ShellMainWindow *window, KPivraWebDialog *, HostSwitchSettings *) {
               window->headerBar()->setAvatarVisible(false);
           })
        << "getAvatarGeometry" << "{}" << fixed(R"({"callstatus":"error"})");
    QTest::newRow("avatar of an unknown dialog") << nothing << "getAvatarGeometry" << "{id: '9999'}"
                                                 << fixed(R"({"callstatus":"error"})");
    QTest::newRow("main window geometry")
        << HostAction([](ShellMainWindow *window, KPivraWebDialog *, HostSwitchSettings *) {
               // The odd sizes tell truncation from rounding: 901 / 1.5 is 600.67 and must give
               // 600, not 601. In the same way 140 gives 93 and 601 gives 400.
               window->setGeometry(140, 90, 901, 601);
           })
        << "getMainWindowGeometry" << "{}" << Answer([](ShellMainWindow *window) {
               // The maximum is Qt's default widget limit, 16777215, divided by 1.5. The minimum
               // is read from the window, so a change of its layout doesn't break the row.
               return QJsonObject{{QStringLiteral("x"), 93}, {QStringLiteral("y"), 60}, {QStringLiteral("width"), 600},
                                  {QStringLiteral("height"), 400}, {QStringLiteral("max_width"), 11184810},
                                  {QStringLiteral("max_height"), 11184810},
                                  {QStringLiteral("min_width"), int(window->minimumWidth() / 1.5)},
                                  {QStringLiteral("min_height"), int(window->minimumHeight() / 1.5)},
                                  {QStringLiteral("dpi"), 1.5}, {QStringLiteral("callstatus"), QStringLiteral("ok")}};
           });
    QTest::newRow("maximised main window: state only")
        << HostAction([](ShellMainWindow *window, KPivraWebDialog *, HostSwitchSettings *) { window->showMaximized(); })
        << "getCurrentWindowState" << "{}" << fixed(R"({"state":2})");
    QTest::newRow("window state for an unknown dialog") << nothing << "getCurrentWindowState" << "{id: '9999'}"
                                                        << fixed(R"({"callstatus":"error"})");
    QTest::newRow("current tab type")
        << HostAction([](ShellMainWindow *window, KPivraWebDialog *, HostSwitchSettings *) {
               window->addTab(QStringLiteral("Slides"), QStringLiteral("wpp"));
           })
        << "getCurrentTabType" << "{}" << fixed(R"({"tabType":"wpp"})");
    // Keys are the screen indexes as text and values the sizes, as in "0": "(1920,1080)". Nothing
    // is divided by 1.5 here.
    QTest::newRow("screens in device pixels") << nothing << "getScreenList" << "{}" << Answer([](ShellMainWindow *) {
        QJsonObject list;
        const QList<QScreen *> screens = QGuiApplication::screens();
        for (int i = 0; i < screens.size(); ++i)
            list.insert(QString::number(i), QStringLiteral("(%1,%2)").arg(screens.at(i)->geometry().width())
                                                .arg(screens.at(i)->geometry().height()));
        return QJsonObject{{QStringLiteral("screenlist"), list}};
    });
    QTest::newRow("primary screen") << nothing << "getPrimaryScreenIndex" << "{}" << fixed(R"({"index":0})");
    QTest::newRow("current screen") << nothing << "getCurrentScreenIndex" << "{}" << fixed(R"({"index":0})");
    // Unlike the avatar and window state queries, this one doesn't treat an unknown id as an error
    // but answers with index 0.
    QTest::newRow("current screen of an unknown dialog") << nothing << "getCurrentScreenIndex" << "{id: '9999'}"
                                                         << fixed(R"({"index":0})");
}

void TestKPivraPageWindow::queries()
{
    checkQuery();
}

KPIVRA_SHELL_TEST_MAIN(TestKPivraPageWindow)
#include "tst_kpivrapagewindow.moc"
