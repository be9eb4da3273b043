/*
 * Runs bridge calls inside a dialog's own page and checks the answer, the effect on the dialogs,
 * and the log records and collected events left behind. Most tests use openDialog() for the
 * calling dialog, and several add a second one through openRegistered(), which also yields the id
 * a page needs to address it. A call without an id acts on the caller's dialog; a call with an
 * unknown id must fail and not fall back to the caller. Tests that compare whole record or event
 * lists call clearOutputs() after their setup, so that only the call under test counts.
 */
#include "bridgetestcase.h"
#include "controllerfixture.h"
#include "core/kpivra.h"
#include "dialog/kpivrawebdialog.h"
#include "host/hoststyle.h"
#include "host/shellbrowserwidget.h"
#include "host/shellmainwindow.h"
#include "jsapi/kpivrajsapi.h"
#include "popuppage.h"
#include "shelltestmain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QWebFrame>
#include <QtTest>

using namespace bridgetest;
using namespace controllerfixture;

// What a page does to dialogs: its own and those of the registry by id.
class TestKPivraPageDialogs : public BridgeTestCase
{
    Q_OBJECT
public:
    TestKPivraPageDialogs()
        : BridgeTestCase(QStringLiteral("tst_kpivrapagedialogs"))
    {
    }

private slots:
    // Qt Test runs a _data slot before the slot of the same name and repeats the latter once per
    // row, so the names of a pair and the column types on both sides have to stay in step.
    void dialogSelection_data();
    void dialogSelection();
    void setSize();
    void closeDialog_data();
    void closeDialog();
    void closeOwnRegisteredDialog();
    void setDialogVisible_data();
    void setDialogVisible();
    void createDialog();
    void showAndHideDialog();
    void aboutToReady();
    void originalTabType();
};

// The records of a row are a minimum: dialogSelection() looks for each of them but checks neither
// their order nor whether others were written.
void TestKPivraPageDialogs::dialogSelection_data()
{
    QTest::addColumn<QString>("id"); // "registered": the id of a registered dialog
    QTest::addColumn<bool>("withController");
    QTest::addColumn<QString>("target"); // "own", "registered" or "" for none
    QTest::addColumn<QStringList>("selectionRecords");

    const QString tag = QStringLiteral("KPivraJsApi::getWebDialogByParamsMap ");
    // QString() is null and makes dialogSelection() leave the id out of the arguments, whereas the
    // "" of the next row is empty but not null and sends id: ''. Both have to end at the own
    // dialog.
    QTest::newRow("no id: own dialog, no registry")
        << QString() << true << "own" << QStringList{tag + QStringLiteral("id  "), tag + QStringLiteral("self ")};
    QTest::newRow("empty id: own dialog")
        << "" << true << "own" << QStringList{tag + QStringLiteral("id  "), tag + QStringLiteral("self ")};
    QTest::newRow("registered id")
        << "registered" << true << "registered" << QStringList{tag + QStringLiteral("getWebDialog ")};
    // With a controller, an unknown id still gets as far as the registry, hence the getWebDialog
    // record. In the next row the lookup ends before that, with the fail record.
    QTest::newRow("unknown id") << "9999" << true << "" << QStringList{tag + QStringLiteral("id 9999 "),
                                                                      tag + QStringLiteral("getWebDialog ")};
    QTest::newRow("id without a controller")
        << "9999" << false << "" << QStringList{tag + QStringLiteral("id 9999 "), tag + QStringLiteral("fail ")};
}

// setDialogVisible serves as the probe here: both dialogs start hidden, so the one that turns
// visible is the one the arguments resolved to.
void TestKPivraPageDialogs::dialogSelection()
{
    QFETCH(QString, id);
    QFETCH(bool, withController);
    QFETCH(QString, target);
    QFETCH(QStringList, selectionRecords);

    KPivraWebDialog *own = openDialog();
    QString registeredId;
    // A QPointer, because removeController() can delete this dialog. The visibility check further
    // down then sees null and counts as not visible, where a plain pointer would dangle.
    QPointer<KPivraWebDialog> registered = openRegistered(&registeredId);
    QVERIFY(own && registered);
    if (!withController)
        removeController(); // takes the registered dialogs along
    // Cleared after the setup, so that the registry check at the end sees only lookups caused by
    // the page's call.
    clearOutputs();

    const QString arguments = id.isNull() ? QStringLiteral("{visible: true}")
                                          : QStringLiteral("{visible: true, id: '%1'}")
                                                .arg(id == QLatin1String("registered") ? registeredId : id);
    const QJsonObject result = popuppage::call(own, QStringLiteral("setDialogVisible"), arguments);
    QCOMPARE(result.value(QStringLiteral("callstatus")).toString(),
             target.isEmpty() ? QStringLiteral("fail") : QStringLiteral("ok"));
    QCOMPARE(own->isVisible(), target == QLatin1String("own"));
    QCOMPARE(registered && registered->isVisible(), target == QLatin1String("registered"));

    const QStringList selection = recordsOf(QStringLiteral("KPivraJsApi::getWebDialogByParamsMap"));
    for (const QString &record : selectionRecords)
        QVERIFY2(selection.contains(record), qPrintable(selection.join(QLatin1Char('|'))));
    // The own dialog is taken without asking the registry.
    QCOMPARE(!recordsOf(QStringLiteral("KPivra::getWebDialog")).isEmpty(),
             target != QLatin1String("own") && withController);
}

void TestKPivraPageDialogs::setSize()
{
    KPivraWebDialog *own = openDialog();
    QString id;
    KPivraWebDialog *other = openRegistered(&id);
    QVERIFY(own && other);
    const QSize otherSize = other->size();

    // The page gives unscaled sizes and the bridge applies the host's scaling: 300 x 200 turns up
    // as 450 x 300 in the record checked below, a factor of 1.5.
    QCOMPARE(popuppage::call(own, QStringLiteral("setSize"), QStringLiteral("{width: 300, height: 200}")), none);
    QCOMPARE(own->size(), HostStyle::dpiScaledSize(300, 200));
    // Equal minimum and maximum sizes make the dialog fixed, so a later setSize has to move both
    // limits along with the size.
    QCOMPARE(own->minimumSize(), own->maximumSize());
    QVERIFY(recordsOf(QStringLiteral("KPivraJsApi::setSize")).contains(QStringLiteral("KPivraJsApi::setSize w: 450 h: 300 ")));
    QCOMPARE(other->size(), otherSize);

    // By id; then the failure, which changes nothing.
    QCOMPARE(popuppage::call(own, QStringLiteral("setSize"), QStringLiteral("{id: '%1', width: 'abc', height: 40}").arg(id)), none);
    // A width that is not a number counts as 0 and does not reject the call, so the height still
    // takes effect: at a factor of 1.5, 0 x 40 becomes 0 x 60.
    QCOMPARE(other->size(), HostStyle::dpiScaledSize(0, 40));
    // The page gets the same answer as after a success, so the failure shows only in the fail
    // record and in the unchanged size.
    QCOMPARE(popuppage::call(own, QStringLiteral("setSize"), QStringLiteral("{id: '9999', width: 10, height: 10}")), none);
    QCOMPARE(own->size(), HostStyle::dpiScaledSize(300, 200));
    QVERIFY(recordsOf(QStringLiteral("KPivraJsApi::setSize")).contains(QStringLiteral("KPivraJsApi::setSize fail ")));
}

void TestKPivraPageDialogs::closeDialog_data()
{
    QTest::addColumn<QString>("target"); // "own", "other" or "unknown"

    QTest::newRow("own dialog") << "own";
    QTest::newRow("another dialog by id") << "other";
    QTest::newRow("unknown id") << "unknown";
}

// The caller and a registered dialog are both open in each row, so the test shows which of them
// closes and also that the other one stays.
void TestKPivraPageDialogs::closeDialog()
{
    QFETCH(QString, target);

    QPointer<KPivraWebDialog> own = openDialog();
    QString id;
    QPointer<KPivraWebDialog> other = openRegistered(&id);
    QVERIFY(own && other);
    clearOutputs();

    const QString arguments = target == QLatin1String("own")     ? QStringLiteral("{}")
                              : target == QLatin1String("other") ? QStringLiteral("{id: '%1'}").arg(id)
                                                                 : QStringLiteral("{id: '9999'}");
    const QJsonObject result = popuppage::call(own, QStringLiteral("closeDialog"), arguments);
    // The answer is compared only in the rows where the calling dialog outlives the call.
    if (target != QLatin1String("own"))
        QCOMPARE(result, none);
    // A dialog may be deleted only after the call has returned, so QTRY_COMPARE runs the event
    // loop until the QPointer turns null. For a dialog that must survive, the comparison holds at
    // once and does not wait.
    QTRY_COMPARE(own.isNull(), target == QLatin1String("own"));
    QTRY_COMPARE(other.isNull(), target == QLatin1String("other"));
    // The registry forgets a closed dialog at once.
    QCOMPARE(KPivra::instance()->dialogRegistry().getWebDialog(id) == nullptr, target == QLatin1String("other"));
    // Posted whether or not a dialog was found.
    QCOMPARE(eventsNamed(QStringLiteral("ktovi_pivra_dialogclose")),
             QStringList{QStringLiteral("ktovi_pivra_dialogclose caller=js pb=1000")});
    // These lists are compared whole and in order. An unknown id leaves the entry record and then
    // fail; closing either dialog leaves success and then the record of its removal.
    const QStringList closeRecords = recordsOf(QStringLiteral("KPivraJsApi::closeDialog"));
    if (target == QLatin1String("unknown"))
        QCOMPARE(closeRecords, (QStringList{QStringLiteral("KPivraJsApi::closeDialog "),
                                            QStringLiteral("KPivraJsApi::closeDialog fail ")}));
    else
        QCOMPARE(closeRecords, (QStringList{QStringLiteral("KPivraJsApi::closeDialog "),
                                            QStringLiteral("KPivraJsApi::closeDialog success "),
                                            QStringLiteral("KPivraJsApi::closeDialog removeWebDialog success ")}));
}

// A registered dialog whose own page closes it goes with its bridge once the call is over.
void TestKPivraPageDialogs::closeOwnRegisteredDialog()
{
    QString id;
    QPointer<KPivraWebDialog> dialog = openRegistered(&id);
    QVERIFY(dialog);
    // Taken while the dialog is alive, since the bridge is reached through the dialog and could
    // not be fetched once that is gone.
    QPointer<KPivraJsApi> api = qobject_cast<KPivraJsApi *>(dialog->browserWidget()->jsApi());
    QVERIFY(api);
    // Run directly in the frame and without using a result, because the page that makes the call
    // is the one being closed. Deleting the dialog inside the call would destroy the frame under
    // the running script, so the deletion has to wait until the script has returned.
    popuppage::frame(dialog)
        ->evaluateJavaScript(QStringLiteral("kpivra.call('closeDialog');"));
    // Only the dialog is waited for. The plain check on the bridge that follows requires it to be
    // gone by the same moment.
    QTRY_VERIFY(dialog.isNull());
    QVERIFY(api.isNull());
    QVERIFY(!KPivra::instance()->dialogRegistry().getWebDialog(id));
    // Gives events still queued after the deletion their turn within this test, so that one
    // reaching for the deleted objects would show up here.
    QCoreApplication::processEvents();
}

void TestKPivraPageDialogs::setDialogVisible_data()
{
    QTest::addColumn<bool>("shownBefore");
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QString>("callstatus");
    QTest::addColumn<bool>("visibleAfter");
    QTest::addColumn<QStringList>("collected");

    const QString visible = QStringLiteral("ktovi_pivra_setdialogvisible pb=1000 visible=%1");
    QTest::newRow("show") << false << "{visible: true}" << "ok" << true << QStringList{visible.arg(QLatin1String("true"))};
    QTest::newRow("hide") << true << "{visible: false}" << "ok" << false << QStringList{visible.arg(QLatin1String("false"))};
    // A missing visible is read as false. The row starts from a shown dialog, as the hiding could
    // not be observed otherwise.
    QTest::newRow("visible missing: hide") << true << "{}" << "ok" << false
                                           << QStringList{visible.arg(QLatin1String("false"))};
    // No event is collected when the dialog is not found, unlike closeDialog, which posts its
    // event in that case too.
    QTest::newRow("unknown id") << false << "{id: '9999', visible: true}" << "fail" << false << QStringList();
}

void TestKPivraPageDialogs::setDialogVisible()
{
    QFETCH(bool, shownBefore);
    QFETCH(QString, arguments);
    QFETCH(QString, callstatus);
    QFETCH(bool, visibleAfter);
    QFETCH(QStringList, collected);

    KPivraWebDialog *dialog = openDialog();
    QVERIFY(dialog);
    // The starting state is set on the widget itself and before clearOutputs(), so the events
    // compared below come from the page's call alone.
    dialog->setVisible(shownBefore);
    clearOutputs();

    QCOMPARE(popuppage::call(dialog, QStringLiteral("setDialogVisible"), arguments),
             (QJsonObject{{QStringLiteral("callstatus"), callstatus}}));
    QCOMPARE(dialog->isVisible(), visibleAfter);
    QCOMPARE(eventsNamed(QStringLiteral("ktovi_pivra_setdialogvisible")), collected);
    QVERIFY(recordsOf(QStringLiteral("KPivraJsApi::setDialogVisible"))
                .contains(QStringLiteral("KPivraJsApi::setDialogVisible result %1 ").arg(callstatus)));
}

void TestKPivraPageDialogs::createDialog()
{
    KPivraWebDialog *dialog = openDialog();
    QVERIFY(dialog);
    // A QJsonDocument holds an array or an object but no bare string, so the URL goes into an
    // array of one and the brackets are cut off again: ["a"] becomes "a". The result is a quoted
    // and escaped literal that can stand in the script as it is.
    const QJsonObject created = popuppage::call(
        dialog, QStringLiteral("createDialog"),
        QStringLiteral("{url: %1, isShow: false, isModal: false, useOffScreenRendering: false}")
            .arg(QString::fromUtf8(QJsonDocument(QJsonArray{m_pageUrl}).toJson(QJsonDocument::Compact)).mid(1).chopped(1)));
    const QString id = created.value(QStringLiteral("id")).toString();
    QVERIFY(!id.isEmpty());
    // The answer holds the id and no callstatus, so a page can tell success only by the presence
    // of the id.
    QCOMPARE(created.keys(), QStringList{QStringLiteral("id")});
    KPivraWebDialog *child = KPivra::instance()->dialogRegistry().getWebDialog(id);
    QVERIFY(child);
    // The page opened this dialog, not openDialog(), so it is entered in m_dialogs by hand.
    m_dialogs << child;
    QCOMPARE(child->url(), m_pageUrl);
    QVERIFY(child->isHidden());
    QVERIFY(!child->useOffScreenRendering());
    // The new dialog's page has a bridge of its own.
    QVERIFY(popuppage::waitForBridge(child));
    QCOMPARE(popuppage::call(child, QStringLiteral("isMethodExists"), QStringLiteral("{method: 'createDialog'}")),
             (QJsonObject{{QStringLiteral("isExists"), true}}));

    // Without a controller the page gets no id.
    removeController();
    // The calling dialog outlives removeController(), so its page can still make the call and
    // receive the failure.
    QCOMPARE(popuppage::call(dialog, QStringLiteral("createDialog"), QStringLiteral("{url: 'about:blank'}")), none);
    QVERIFY(records().contains(QStringLiteral("KPivraJsApi::createDialog createDialog fail ")));
}

void TestKPivraPageDialogs::showAndHideDialog()
{
    KPivraWebDialog *own = openDialog();
    QString id;
    KPivraWebDialog *other = openRegistered(&id);
    QVERIFY(own && other);

    // Showing a dialog by id must leave the caller hidden; a call without arguments, further down,
    // turns to the caller instead.
    QCOMPARE(popuppage::call(own, QStringLiteral("showDialog"), QStringLiteral("{id: '%1'}").arg(id)), none);
    QVERIFY(other->isVisible());
    QVERIFY(own->isHidden());
    QCOMPARE(popuppage::call(own, QStringLiteral("hideDialog"), QStringLiteral("{id: '%1'}").arg(id)), none);
    QVERIFY(other->isHidden());
    QCOMPARE(popuppage::call(own, QStringLiteral("showDialog")), none);
    QVERIFY(own->isVisible());

    clearOutputs();
    // The own dialog is visible at this point, which gives the check below its force: if
    // hideDialog fell back to the caller on an unknown id, the dialog would now be hidden.
    QCOMPARE(popuppage::call(own, QStringLiteral("showDialog"), QStringLiteral("{id: '9999'}")), none);
    QCOMPARE(popuppage::call(own, QStringLiteral("hideDialog"), QStringLiteral("{id: '9999'}")), none);
    QVERIFY(own->isVisible());
    QVERIFY(records().contains(QStringLiteral("KPivraJsApi::showDialog showDialog fail ")));
    QVERIFY(records().contains(QStringLiteral("KPivraJsApi::hideDialog hideDialog fail ")));
}

void TestKPivraPageDialogs::aboutToReady()
{
    KPivraWebDialog *dialog = openDialog();
    QVERIFY(dialog);
    QSignalSpy ready(dialog, &KPivraWebDialog::jsReady);
    // The bridge already answers calls while this is false. Readiness is something the page
    // announces through aboutToReady, not a result of the page having loaded.
    QVERIFY(!dialog->isJsReady());
    QCOMPARE(popuppage::call(dialog, QStringLiteral("aboutToReady")), none);
    QVERIFY(dialog->isJsReady());
    QCOMPARE(ready.count(), 1);
}

// The order of the steps carries this test: the wps tab exists before the dialog opens, and the et
// tab is added afterwards. The dialog has to keep the type it was opened with, while the current
// type follows the window.
void TestKPivraPageDialogs::originalTabType()
{
    m_window->addTab(QStringLiteral("Document"), QStringLiteral("wps"));
    KPivraWebDialog *dialog = openDialog();
    QVERIFY(dialog);
    m_window->addTab(QStringLiteral("Sheet"), QStringLiteral("et"));
    // The two answers differ in shape as well: the original type comes with a callstatus, the
    // current type without one.
    QCOMPARE(popuppage::call(dialog, QStringLiteral("getOriginalTabType")), object(R"({"callstatus":"ok","tabType":"wps"})"));
    QCOMPARE(popuppage::call(dialog, QStringLiteral("getCurrentTabType")), object(R"({"tabType":"et"})"));
}

// The Q_OBJECT class is defined in a .cpp, so its moc output has to be included here, after the
// class.
KPIVRA_SHELL_TEST_MAIN(TestKPivraPageDialogs)
#include "tst_kpivrapagedialogs.moc"
