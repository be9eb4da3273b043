#include "controllerfixture.h"
#include "base/kpivrasettings.h"
#include "dialog/kpivrawebdialog.h"
#include "host/hostlog.h"
#include "host/shellguideloginbar.h"
#include "host/shellprocesshost.h"
#include "host/hoststyle.h"
#include "host/hosttelemetry.h"
#include "host/shellbrowserwidget.h"
#include "host/shellheaderbar.h"
#include "host/shellmainwindow.h"
#include "host/webviewcontainer.h"
#include "pagecall.h"
#include "jsapi/kpivralocalvalues.h"
#include "pages/pageserver.h"
#include "platform/registry.h"
#include "shelltestmain.h"
#include "testenvironment.h"

#include <QPushButton>
#include <QWebFrame>
#include <QtTest>

#include <memory>

using namespace controllerfixture;

// The bundled campaign pop-up, end to end: the growth service's stand-in sends a message, the
// plug-in opens the parent pop-up on the signed sample page, the page reports that it is
// ready, shows the message, places and shows itself and closes when dismissed.
class TestSamplePage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void messageToDismissal_data();
    void messageToDismissal();
    void messagesThatShowNothing();
    void signInReminder();

private:
    // The parent pop-up of the main window once its page has shown itself, or null.
    KPivraWebDialog *shownPopUp();
    QVariant js(const QString &script) const { return m_frame->evaluateJavaScript(script); }
    QStringList texts(const QString &selector) const
    {
        return js(QStringLiteral("Array.prototype.map.call(document.querySelectorAll('%1'),"
                                 " function (e) { return e.textContent; })")
                      .arg(selector))
            .toStringList();
    }

    TestEnvironment m_environment{QStringLiteral("tst_samplepage")};
    const QString m_log = m_environment.tempPath(QStringLiteral("host.log"));
    const QString m_telemetry = m_environment.tempPath(QStringLiteral("telemetry.jsonl"));
    std::unique_ptr<PageServer> m_server;
    std::unique_ptr<ShellMainWindow> m_window;
    QPointer<QWebFrame> m_frame;
};

namespace {

void send(const QString &message)
{
    QCOMPARE(QProcess::execute(QStringLiteral(KPIVRA_KTOVI), {QStringLiteral("send"), message}), 0);
}

} // namespace

void TestSamplePage::initTestCase()
{
    // With logging on, the plug-in leaves copies of the pages it verified in the working directory.
    QVERIFY(QDir::setCurrent(m_environment.tempPath(QString())));
    HostLog::setLogFile(m_log);
    HostTelemetry::setEventFile(m_telemetry);
    HostTelemetry::setUuidOverride(QStringLiteral("00000000-0000-0000-0000-000000000001"));
    HostStyle::setScaleFactor(1.0);
    // The build's signed copy of pages/, which the plug-in verifies.
    m_server = std::make_unique<PageServer>(QStringLiteral(KPIVRA_SIGNED_PAGES_DIR));
    QString error;
    QVERIFY2(m_server->listen(0, &error), qPrintable(error));
    m_window = std::make_unique<ShellMainWindow>();
    m_window->setGeometry(100, 80, 1000, 640);
}

void TestSamplePage::init()
{
    ShellApplication::instance()->setForeground(true);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    writeSettings({{QStringLiteral("needLog"), true},
                   {QStringLiteral("regTipsUrl"),
                    m_server->baseUrl().toString() + QStringLiteral("/qxo_statics/qxo_wuzzle/index.html")}});
    newController();
    // What the page remembers having shown.
    platform::openRegistryKey(KPivraSettings::registryKeyPath() + QStringLiteral("\\local"))->clear();
    QFile::remove(m_log);
    QFile::remove(m_telemetry);
}

void TestSamplePage::cleanup()
{
    HostStyle::setScaleFactor(1.0);
    removeController();
    qDeleteAll(m_window->findChildren<KPivraWebDialog *>());
    m_window->headerBar()->setAvatarVisible(true);
}

KPivraWebDialog *TestSamplePage::shownPopUp()
{
    KPivraWebDialog *dialog = nullptr;
    const bool shown = QTest::qWaitFor(
        [&] {
            const QList<KPivraWebDialog *> dialogs = m_window->findChildren<KPivraWebDialog *>();
            dialog = dialogs.size() == 1 && dialogs.first()->isVisible() ? dialogs.first() : nullptr;
            return dialog != nullptr;
        },
        20000);
    if (!shown)
        return nullptr;
    m_frame = pagecall::mainFrame(dialog->browserWidget()->webViewContainer()->webView());
    return dialog;
}

void TestSamplePage::messageToDismissal_data()
{
    QTest::addColumn<bool>("avatarShown");
    QTest::addColumn<qreal>("scale"); // the screen's scale factor
    QTest::newRow("under the avatar") << true << 1.0;
    QTest::newRow("no avatar: top right of the main window") << false << 1.0;
    QTest::newRow("under the avatar, scaled by 1.04") << true << 1.04;
    QTest::newRow("no avatar, scaled by 1.04") << false << 1.04;
    QTest::newRow("under the avatar, scaled by 1.5") << true << 1.5;
}

void TestSamplePage::messageToDismissal()
{
    QFETCH(bool, avatarShown);
    QFETCH(qreal, scale);

    HostStyle::setScaleFactor(scale);
    m_window->headerBar()->setAvatarVisible(avatarShown);
    send(QStringLiteral(R"({"title":"New template","body":"Try the <b>report</b> layout","action":"Open"})"));
    QPointer<KPivraWebDialog> dialog = shownPopUp();
    QVERIFY2(dialog, qPrintable(records(m_log).join(QLatin1Char('\n'))));

    // Ready before the message reached it, once.
    const QStringList log = records(m_log);
    QVERIFY(log.indexOf(QStringLiteral("KPivraJsApi::aboutToReady ")) >= 0);
    QVERIFY(log.indexOf(QStringLiteral("KPivraJsApi::aboutToReady "))
            < log.indexOf(QRegularExpression(QStringLiteral("KPivraJsApi::notifyMsgToJs .*"))));
    QVERIFY(log.contains(QStringLiteral("KPivraJsApi::regHeartbeatMonitor 3000 ")));
    // The page and its script passed their signature checks first.
    const QString pages = m_server->baseUrl().toString() + QStringLiteral("/qxo_statics/qxo_wuzzle/");
    QVERIFY(log.contains(QStringLiteral("KPivraWebDialog::onRequestHandlerFinished true %1index.html ").arg(pages)));
    QVERIFY(log.contains(QStringLiteral("KPivraWebDialog::onRequestHandlerFinished true %1wuzzle.js ").arg(pages)));
    QVERIFY(events(m_telemetry).contains(QStringLiteral("ktovi_pivra_msgtojs count=1 pb=1000")));

    // Rendered as text; the dialog fits the card (8 pixels of margin around it).
    QCOMPARE(texts(QStringLiteral(".message-title")), QStringList{QStringLiteral("New template")});
    QCOMPARE(texts(QStringLiteral(".message-body")), QStringList{QStringLiteral("Try the <b>report</b> layout")});
    QCOMPARE(texts(QStringLiteral(".message-action")), QStringList{QStringLiteral("Open")});
    QCOMPARE(js(QStringLiteral("document.getElementById('waiting').hidden")).toBool(), true);
    const QSize card(js(QStringLiteral("Math.ceil(document.getElementById('card').getBoundingClientRect().width)")).toInt(),
                     js(QStringLiteral("Math.ceil(document.getElementById('card').getBoundingClientRect().height)")).toInt());
    // At a scale factor the page's sizes go through page pixels and back, rounded up, and the
    // anchor's place comes back truncated: a pixel or two more, never less.
    const int slack = scale == 1.0 ? 0 : 2;
    const auto within = [slack](int value, int expected) { return value >= expected && value <= expected + slack; };
    QTRY_VERIFY2(within(dialog->width(), card.width() + 16) && within(dialog->height(), card.height() + 16),
                 qPrintable(QStringLiteral("dialog %1x%2, card %3x%4")
                                .arg(dialog->width()).arg(dialog->height()).arg(card.width()).arg(card.height())));

    const QRect mainWindow = m_window->geometry();
    QWidget *avatar = m_window->headerBar()->avatarWidget();
    const QRect anchor = avatarShown ? QRect(avatar->mapToGlobal(QPoint(0, 0)), avatar->size())
                                     : QRect(mainWindow.topLeft(), QSize(mainWindow.width(), 0));
    QVERIFY2(qAbs(dialog->geometry().right() - anchor.right()) <= slack,
             qPrintable(QStringLiteral("dialog's right edge %1, anchor's %2").arg(dialog->geometry().right()).arg(anchor.right())));
    QVERIFY(qAbs(dialog->geometry().top() - (anchor.bottom() + 1)) <= slack);

    // Remembered in the local value store, once the card is up.
    QByteArray shown;
    QTRY_VERIFY(KPivraLocalValues::value("qxo_wuzzle.shown", &shown));
    QCOMPARE(shown, QByteArray(R"(["New template\nTry the <b>report</b> layout"])"));

    // Dismissed with its close button.
    js(QStringLiteral("document.getElementById('close').click();"));
    QTRY_VERIFY(dialog.isNull());
    QVERIFY(events(m_telemetry).contains(QStringLiteral("ktovi_pivra_dialogclose caller=js pb=1000")));
}

// Texts that are not a message object, and messages shown before (in this page or an earlier
// one), add nothing to the card. The first message waits for the page to be ready, and the page
// knows by then what it has shown before.
void TestSamplePage::messagesThatShowNothing()
{
    QCOMPARE(KPivraLocalValues::setValue("qxo_wuzzle.shown", R"(["earlier"])"), KPivraLocalValues::SetResult::Stored);
    send(QStringLiteral(R"({"id":"earlier","title":"Shown before"})"));
    send(QStringLiteral(R"({"title":"First","body":"One"})"));
    QPointer<KPivraWebDialog> dialog = shownPopUp();
    QVERIFY(dialog);
    QCOMPARE(texts(QStringLiteral(".message-title")), QStringList{QStringLiteral("First")});

    send(QStringLiteral("just some text"));
    send(QStringLiteral(R"({"title":"First","body":"One"})"));
    send(QStringLiteral(R"({"id":"earlier","title":"Shown before"})"));
    send(QStringLiteral(R"({"title":"Second","body":"Two"})"));
    // All six have reached the page (which handles each as it arrives).
    QTRY_COMPARE(records(m_log).filter(QRegularExpression(QStringLiteral("^KPivraJsApi::notifyMsgToJs "))).size(), 6);
    QCOMPARE(texts(QStringLiteral(".message-title")), (QStringList{QStringLiteral("First"), QStringLiteral("Second")}));
    QVERIFY(dialog);
}

// A message with "guideLogin" brings up the host's sign-in bar with its text; the card notes
// how the bar ended.
void TestSamplePage::signInReminder()
{
    // The host's services serve documents: the bar needs one open.
    m_window->addTab(QStringLiteral("Quarterly report"), QStringLiteral("writer"));
    send(QStringLiteral(R"({"title":"Keep your work","body":"On every device","guideLogin":"Sign in to sync"})"));
    QPointer<KPivraWebDialog> dialog = shownPopUp();
    QVERIFY(dialog);
    ShellProcessHost *processHost = ShellApplication::processHost();
    QTRY_VERIFY(processHost->guideLoginBar());
    QCOMPARE(processHost->guideLoginBar()->text(), QStringLiteral("Sign in to sync"));
    QTRY_VERIFY(records(m_log).contains(QStringLiteral("KPivraJsApi::writeLog qxo_wuzzle sign-in bar: ok ")));

    processHost->guideLoginBar()->closeButton()->click();
    QTRY_COMPARE(js(QStringLiteral("document.getElementById('signin-note').textContent")).toString(),
                 QStringLiteral("Sign-in reminder: close (user)"));
    QCOMPARE(js(QStringLiteral("document.getElementById('signin-note').hidden")).toBool(), false);
    QTRY_VERIFY(records(m_log).contains(QStringLiteral("KPivraJsApi::writeLog qxo_wuzzle sign-in bar ended: close user ")));
}

KPIVRA_SHELL_TEST_MAIN(TestSamplePage)
#include "tst_samplepage.moc"
