#include "controllerfixture.h"
#include "dialog/kpivradialogregistry.h"
#include "dialog/kpivrawebdialog.h"
#include "handlers/kpivrautilapihandler.h"
#include "host/hostlog.h"
#include "host/shellapplication.h"
#include "host/shellbrowserwidget.h"
#include "host/shellmainwindow.h"
#include "jsapi/kpivrajsapi.h"
#include "pagecall.h"
#include "popuppage.h"
#include "pages/pageserver.h"
#include "shelltestmain.h"
#include "testenvironment.h"

#include <QDialog>
#include <QJsonDocument>
#include <QWebFrame>
#include <QWindow>
#include <QtTest>

#include <memory>

using namespace controllerfixture;

namespace {

// An entry of popuppage::heard is the event name, a space and the compact JSON argument. The
// comparison is on exact text, so the spelling "modaless" below is part of what the page must
// receive.
const QString modal = QStringLiteral(R"(event.kpivra.modalstatechange {"newState":"modal"})");
const QString modeless = QStringLiteral(R"(event.kpivra.modalstatechange {"newState":"modaless"})");

// Text that does not parse gives an empty object, so a typo in an expected value shows up as a
// comparison with {}.
QJsonObject object(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

// Counts the shell's modal-state notifications, as an application event filter sees them.
class ModalEventRecorder : public QObject
{
public:
    // A filter on the application object sees events for all objects of the main thread, whoever
    // the receiver is. A notification delivered to two receivers would therefore be recorded
    // twice.
    ModalEventRecorder() { qApp->installEventFilter(this); }
    ~ModalEventRecorder() override { qApp->removeEventFilter(this); }
    QList<int> types;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == ShellApplication::ModalStateModal || event->type() == ShellApplication::ModalStateModeless)
            types << int(event->type());
        // Returning false lets the event travel on, so recording does not disturb other filters or
        // the receiver.
        return false;
    }
};

} // namespace

// The "kpivra.util" namespace of a pop-up page, and the shell's modal notifications under it.
class TestKPivraUtilApiHandler : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void shellModalNotifications();
    void isModal_data();
    void isModal();
    void notListedForIsMethodExists();
    void listening_data();
    void listening();
    void eventsStayWithTheirPage();
    void destroyedListenerLeavesNoFilter();
    void modalPopupCloses_data();
    void modalPopupCloses();

private:
    KPivraWebDialog *openDialog();
    // A modal dialog of the shell, shown.
    std::unique_ptr<QDialog> openModal();

    // Declared first and so destroyed last: the server and the window are gone before the
    // environment is.
    TestEnvironment m_environment{QStringLiteral("tst_kpivrautilapihandler")};
    std::unique_ptr<PageServer> m_server;
    QString m_pageUrl;
    std::unique_ptr<ShellMainWindow> m_window;
    // Guarded pointers, because a test may delete a dialog itself; the entry then turns null and
    // cleanup() deletes nothing for it.
    QList<QPointer<KPivraWebDialog>> m_dialogs;
};

void TestKPivraUtilApiHandler::initTestCase()
{
    HostLog::setLogFile(m_environment.tempPath(QStringLiteral("host.log")));
    QString error;
    m_server = pagecall::serveLoadMarkedPage(m_environment.tempPath(QStringLiteral("pages")), "<body><p>modal test</p>",
                                             &m_pageUrl, &error);
    QVERIFY2(m_server, qPrintable(error));

    m_window = std::make_unique<ShellMainWindow>();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

// Runs before each test function and each data row. The settings go in first, so that the
// controller starts with them already in the key.
void TestKPivraUtilApiHandler::init()
{
    // The test pages are not signed.
    writeSettings({{QStringLiteral("enableVerify"), 0}});
    newController();
}

void TestKPivraUtilApiHandler::cleanup()
{
    removeController();
    for (const QPointer<KPivraWebDialog> &dialog : qAsConst(m_dialogs))
        delete dialog.data();
    m_dialogs.clear();
    // The dialogs local to the test are destroyed by now, so a window left on the stack here would
    // carry over into the next test.
    QVERIFY(ShellApplication::instance()->getOrvelModalStack().isEmpty());
}

KPivraWebDialog *TestKPivraUtilApiHandler::openDialog()
{
    auto *dialog = new KPivraWebDialog(m_window.get());
    // Recorded before the page is opened, so cleanup() deletes the dialog even when opening fails.
    // Callers must check the result for null.
    m_dialogs << dialog;
    return popuppage::open(dialog, m_pageUrl) ? dialog : nullptr;
}

std::unique_ptr<QDialog> TestKPivraUtilApiHandler::openModal()
{
    auto dialog = std::make_unique<QDialog>(m_window.get());
    // open() makes the dialog modal and returns at once, where exec() would block the test in a
    // nested event loop. The caller owns the dialog, and letting go of it while shown also ends
    // the modal state.
    dialog->open();
    return dialog;
}

// The shell tells of its modal state as a whole: the first modal window that opens makes it
// modal, the last one that goes (hidden or deleted) modeless; modeless windows do not count.
void TestKPivraUtilApiHandler::shellModalNotifications()
{
    ShellApplication *app = ShellApplication::instance();
    ModalEventRecorder recorder;
    const int modalType = ShellApplication::ModalStateModal;
    const int modelessType = ShellApplication::ModalStateModeless;

    QDialog modeless(m_window.get());
    modeless.show();
    QVERIFY(app->getOrvelModalStack().isEmpty());

    std::unique_ptr<QDialog> outer = openModal();
    // windowHandle() is null until the dialog has a native window, so it is read only after
    // opening.
    QCOMPARE(app->getOrvelModalStack(), QList<QWindow *>{outer->windowHandle()});
    QCOMPARE(recorder.types, QList<int>{modalType});

    // The stack grows to outer, inner and shrinks back to outer, but the recorder keeps its single
    // modal entry, since the shell was modal throughout.
    QDialog inner(m_window.get());
    inner.open();
    QCOMPARE(app->getOrvelModalStack(), (QList<QWindow *>{outer->windowHandle(), inner.windowHandle()}));
    inner.reject();
    QCOMPARE(app->getOrvelModalStack(), QList<QWindow *>{outer->windowHandle()});
    QCOMPARE(recorder.types, QList<int>{modalType});

    outer.reset(); // deleted while shown
    QVERIFY(app->getOrvelModalStack().isEmpty());
    QCOMPARE(recorder.types, (QList<int>{modalType, modelessType}));

    // A second round shows that the notifications start over once the stack has been empty: the
    // record grows from two entries to four.
    std::unique_ptr<QDialog> again = openModal();
    again->reject();
    QCOMPARE(recorder.types, (QList<int>{modalType, modelessType, modalType, modelessType}));
    QVERIFY(app->getOrvelModalStack().isEmpty());
}

void TestKPivraUtilApiHandler::isModal_data()
{
    QTest::addColumn<QString>("host"); // what the shell shows
    QTest::addColumn<bool>("modal");

    // The calling pop-up is itself open in this row, so the expected false also shows that it does
    // not count as modal.
    QTest::newRow("nothing") << "nothing" << false;
    QTest::newRow("modal dialog") << "modal" << true;
    QTest::newRow("modal dialog closed again") << "closed" << false;
    QTest::newRow("modeless dialog") << "modeless" << false;
}

void TestKPivraUtilApiHandler::isModal()
{
    QFETCH(QString, host);
    // Inside this function the name hides the file-level string of the same name.
    QFETCH(bool, modal);

    KPivraWebDialog *dialog = openDialog();
    QVERIFY(dialog);
    QDialog other(m_window.get());
    if (host == QLatin1String("modal") || host == QLatin1String("closed"))
        other.open();
    else if (host == QLatin1String("modeless"))
        other.show();
    // The "closed" row passes through both conditions: opened above, rejected here.
    if (host == QLatin1String("closed"))
        other.reject();

    QCOMPARE(popuppage::call(dialog, QStringLiteral("kpivra.util.isModal")), (QJsonObject{{QStringLiteral("bModal"), modal}}));
}

// The namespace serves calls, yet isMethodExists does not find its methods.
void TestKPivraUtilApiHandler::notListedForIsMethodExists()
{
    KPivraWebDialog *dialog = openDialog();
    QVERIFY(dialog);
    // A working call comes first, so the false answers below cannot come from a namespace that is
    // absent.
    QCOMPARE(popuppage::call(dialog, QStringLiteral("kpivra.util.isModal")), object(R"({"bModal":false})"));
    for (const char *method : {"kpivra.util.isModal", "kpivra.util.listenModalEvent", "kpivra.util.cancelListenModalEvent"}) {
        const QJsonObject answer = popuppage::call(dialog,
                                                  QStringLiteral("isMethodExists"),
                                                  QStringLiteral("{method: '%1'}").arg(QLatin1String(method)));
        QCOMPARE(answer, object(R"({"isExists":false})"));
    }
}

void TestKPivraUtilApiHandler::listening_data()
{
    QTest::addColumn<int>("listenCalls");
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<bool>("rawEvents"); // the notifications sent as bare events, not by a dialog
    QTest::addColumn<QStringList>("expected");

    const QStringList both{modal, modeless};
    QTest::newRow("listening") << 1 << false << false << both;
    QTest::newRow("listening, bare events") << 1 << false << true << both;
    QTest::newRow("listening twice") << 2 << false << false << both;
    // Listening is not counted: one cancel ends it even after two listen calls.
    QTest::newRow("listening twice, cancelled once") << 2 << true << false << QStringList();
    QTest::newRow("cancelled") << 1 << true << false << QStringList();
    QTest::newRow("cancelled, bare events") << 1 << true << true << QStringList();
    QTest::newRow("never listened") << 0 << false << false << QStringList();
    QTest::newRow("cancelled without listening") << 0 << true << false << QStringList();
}

void TestKPivraUtilApiHandler::listening()
{
    QFETCH(int, listenCalls);
    QFETCH(bool, cancel);
    QFETCH(bool, rawEvents);
    QFETCH(QStringList, expected);

    KPivraWebDialog *dialog = openDialog();
    QVERIFY(dialog);
    popuppage::listen(dialog, {QStringLiteral("event.kpivra.modalstatechange")});
    // Answers by call number: the first call gets "ok", the second "already listened". A row may
    // ask for at most two calls, as the list holds no more.
    const QList<QJsonObject> answers{object(R"({"msg":"ok"})"), object(R"({"msg":"already listened"})")};
    for (int i = 0; i < listenCalls; ++i)
        QCOMPARE(popuppage::call(dialog, QStringLiteral("kpivra.util.listenModalEvent")), answers.at(i));
    if (cancel)
        QCOMPARE(popuppage::call(dialog, QStringLiteral("kpivra.util.cancelListenModalEvent")), QJsonObject());

    if (rawEvents) {
        // The two events go to different receivers, the main window and the application object, so
        // the handler has to go by the event type and not by the target. No dialog opens, so
        // isModal still answers false afterwards.
        QEvent modalEvent(QEvent::Type(250));
        QCoreApplication::sendEvent(m_window.get(), &modalEvent);
        QEvent modelessEvent(QEvent::Type(251));
        QCoreApplication::sendEvent(qApp, &modelessEvent);
    } else {
        // The temporary pointer lives to the end of the statement: the dialog opens, is rejected
        // and is then deleted. Deleting it once hidden must not give a second modeless event.
        openModal()->reject();
    }
    // Any event has reached the page once the page answers a later call.
    QCOMPARE(popuppage::call(dialog, QStringLiteral("kpivra.util.isModal")), object(R"({"bModal":false})"));
    // This returns as soon as the lists match, which for an empty expectation is at once. The wait
    // and second comparison catch late or duplicate events.
    QTRY_COMPARE(popuppage::heard(dialog), expected);
    QTest::qWait(100);
    QCOMPARE(popuppage::heard(dialog), expected);
}

// Several pages listen at once; each hears through its own bridge, once per notification.
void TestKPivraUtilApiHandler::eventsStayWithTheirPage()
{
    KPivraWebDialog *first = openDialog();
    KPivraWebDialog *second = openDialog();
    KPivraWebDialog *silent = openDialog();
    QVERIFY(first && second && silent);
    for (KPivraWebDialog *dialog : {first, second, silent})
        popuppage::listen(dialog, {QStringLiteral("event.kpivra.modalstatechange")});
    QCOMPARE(popuppage::call(first, QStringLiteral("kpivra.util.listenModalEvent")), object(R"({"msg":"ok"})"));
    QCOMPARE(popuppage::call(second, QStringLiteral("kpivra.util.listenModalEvent")), object(R"({"msg":"ok"})"));

    // Kept open across the next call, so that isModal is asked while the shell really is modal.
    std::unique_ptr<QDialog> shown = openModal();
    QCOMPARE(popuppage::call(first, QStringLiteral("kpivra.util.isModal")), object(R"({"bModal":true})"));
    shown->reject();
    QTRY_COMPARE(popuppage::heard(first), (QStringList{modal, modeless}));
    QTRY_COMPARE(popuppage::heard(second), (QStringList{modal, modeless}));
    QTest::qWait(100);
    QCOMPARE(popuppage::heard(first), (QStringList{modal, modeless}));
    // This page's script subscribed but never called listenModalEvent, so a shared bridge would
    // show up here.
    QCOMPARE(popuppage::heard(silent), QStringList());
}

// A page that goes while listening takes its filter with it; the others go on hearing.
void TestKPivraUtilApiHandler::destroyedListenerLeavesNoFilter()
{
    KPivraWebDialog *staying = openDialog();
    QPointer<KPivraWebDialog> going = openDialog();
    QVERIFY(staying && going);
    popuppage::listen(staying, {QStringLiteral("event.kpivra.modalstatechange")});
    QCOMPARE(popuppage::call(staying, QStringLiteral("kpivra.util.listenModalEvent")), object(R"({"msg":"ok"})"));
    QCOMPARE(popuppage::call(going, QStringLiteral("kpivra.util.listenModalEvent")), object(R"({"msg":"ok"})"));
    auto *api = qobject_cast<KPivraJsApi *>(going->browserWidget()->jsApi());
    QVERIFY(api);
    // The handler has to be found and guarded before the dialog goes, as it is reached through the
    // dialog's own browser widget.
    const QPointer<KPivraUtilApiHandler> handler = api->findChild<KPivraUtilApiHandler *>();
    QVERIFY(handler);

    delete going.data();
    // Retried with the event loop running, so the handler may go somewhat later than the dialog.
    QTRY_VERIFY(!handler);

    openModal()->reject();
    QTRY_COMPARE(popuppage::heard(staying), (QStringList{modal, modeless}));
    QTest::qWait(100);
    QCOMPARE(popuppage::heard(staying), (QStringList{modal, modeless}));
}

void TestKPivraUtilApiHandler::modalPopupCloses_data()
{
    QTest::addColumn<QString>("closedBy"); // the page that calls closeDialog
    QTest::addColumn<QString>("arguments"); // of createDialog, for the pop-up that closes
    QTest::addColumn<QString>("staying"); // createDialog's arguments for a pop-up that stays open, or none
    QTest::addColumn<bool>("modalAfter"); // the shell's state once the first one closed

    QTest::newRow("closed by its opener") << "opener" << "{url: '%1', isModal: true}" << QString() << false;
    QTest::newRow("closed by itself") << "itself" << "{url: '%1', isModal: true}" << QString() << false;
    QTest::newRow("modal by default") << "opener" << "{url: '%1'}" << QString() << false;
    QTest::newRow("shown by the page") << "itself" << "{url: '%1', isShow: false}" << QString() << false;
    QTest::newRow("beside a modeless pop-up") << "opener" << "{url: '%1', isModal: true}"
                                              << "{url: '%1', isModal: false}" << false;
    // createDialog makes modal pop-ups unless told otherwise: one that stays keeps the shell modal.
    QTest::newRow("beside a pop-up modal by default") << "opener" << "{url: '%1', isModal: true}" << "{url: '%1'}" << true;
    QTest::newRow("beside a pop-up without a URL") << "opener" << "{url: '%1', isModal: true}" << "{}" << true;
}

// A pop-up that a page opens modal counts among the shell's modal windows while it shows; once
// the last of them closed, the shell is modeless again and says so, and a modal window of the
// shell is heard again.
void TestKPivraUtilApiHandler::modalPopupCloses()
{
    QFETCH(QString, closedBy);
    QFETCH(QString, arguments);
    QFETCH(QString, staying);
    QFETCH(bool, modalAfter);

    KPivraWebDialog *opener = openDialog();
    QVERIFY(opener);
    popuppage::listen(opener, {QStringLiteral("event.kpivra.modalstatechange")});
    QCOMPARE(popuppage::call(opener, QStringLiteral("kpivra.util.listenModalEvent")), object(R"({"msg":"ok"})"));
    QString id;
    const auto openPopup = [this, opener, &id](const QString &createArguments) -> KPivraWebDialog * {
        id = popuppage::call(opener, QStringLiteral("createDialog"), createArguments.arg(m_pageUrl))
                 .value(QStringLiteral("id")).toString();
        KPivraWebDialog *popup = id.isEmpty() ? nullptr : KPivraDialogRegistry::current()->getWebDialog(id);
        if (!popup || !popuppage::waitForBridge(popup))
            return nullptr;
        m_dialogs << popup;
        popuppage::call(opener, QStringLiteral("setDialogVisible"), QStringLiteral("{id: '%1', visible: true}").arg(id));
        return QTest::qWaitFor([popup] { return popup->isVisible(); }) ? popup : nullptr;
    };
    if (staying == QLatin1String("{}")) {
        // Without a URL: an empty pop-up, shown and modal, that no page will ever close.
        const QString blank = popuppage::call(opener, QStringLiteral("createDialog"), staying).value(QStringLiteral("id")).toString();
        KPivraWebDialog *popup = KPivraDialogRegistry::current()->getWebDialog(blank);
        QVERIFY(popup);
        m_dialogs << popup;
        QVERIFY(popup->isVisible());
    } else if (!staying.isEmpty()) {
        QVERIFY(openPopup(staying));
    }
    const QPointer<KPivraWebDialog> popup = openPopup(arguments);
    QVERIFY(popup);
    QCOMPARE(popuppage::call(opener, QStringLiteral("kpivra.util.isModal")), object(R"({"bModal":true})"));
    QTRY_COMPARE(popuppage::heard(opener), QStringList{modal});

    if (closedBy == QLatin1String("itself"))
        popuppage::call(popup, QStringLiteral("closeDialog"));
    else
        QCOMPARE(popuppage::call(opener, QStringLiteral("closeDialog"), QStringLiteral("{id: '%1'}").arg(id)), QJsonObject());
    QTRY_VERIFY_WITH_TIMEOUT(!popup, 10000);
    QCOMPARE(popuppage::call(opener, QStringLiteral("kpivra.util.isModal")), (QJsonObject{{QStringLiteral("bModal"), modalAfter}}));
    if (modalAfter) {
        openModal()->reject();
        QTest::qWait(100);
        QCOMPARE(popuppage::heard(opener), QStringList{modal});
        return;
    }
    QTRY_COMPARE(popuppage::heard(opener), (QStringList{modal, modeless}));
    openModal()->reject();
    QTRY_COMPARE(popuppage::heard(opener), (QStringList{modal, modeless, modal, modeless}));
}

KPIVRA_SHELL_TEST_MAIN(TestKPivraUtilApiHandler)
#include "tst_kpivrautilapihandler.moc"
