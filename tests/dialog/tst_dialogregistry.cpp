#include "controllerfixture.h"
#include "dialog/dialogids.h"
#include "core/kpivra.h"
#include "dialog/kpivrawebdialog.h"
#include "host/hostcfxcenter.h"
#include "host/hostlog.h"
#include "host/hosttelemetry.h"
#include "host/shellapplication.h"
#include "host/shellmainwindow.h"
#include "shelltestmain.h"
#include "testenvironment.h"

#include <QtTest>

using namespace controllerfixture;

// The parent pop-up of each main window and the pop-ups that pages open by id.
class TestDialogRegistry : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void withoutMainWindowNothingIsCreated();
    void parentDialogCreatedOnDemand();
    void parentPage_data();
    void parentPage();
    void createWebDialogDefaults();
    void lookUpFailures();
    void removeAndClear();
    void idCounter_data();
    void idCounter();

private:
    // Finds hidden dialogs as well as visible ones. The list is a snapshot, so the dialogs in it
    // can be deleted while the window's own child list shrinks.
    QList<KPivraWebDialog *> dialogsOf(const ShellMainWindow &window) const
    {
        return window.findChildren<KPivraWebDialog *>();
    }

    // Declared before the two paths because members are initialised in this order and both paths
    // are built from it.
    TestEnvironment m_environment{QStringLiteral("tst_dialogregistry")};
    QString m_log = m_environment.tempPath(QStringLiteral("host.log"));
    QString m_telemetry = m_environment.tempPath(QStringLiteral("telemetry.jsonl"));
    // Null until the end of the first test slot, which is why cleanup checks it.
    std::unique_ptr<ShellMainWindow> m_window;
};

void TestDialogRegistry::initTestCase()
{
    HostLog::setLogFile(m_log);
    HostTelemetry::setEventFile(m_telemetry);
    writeSettings({{QStringLiteral("needLog"), true}, {QStringLiteral("regTipsUrl"), QStringLiteral("about:blank")}});
}

void TestDialogRegistry::cleanup()
{
    removeController();
    if (m_window)
        qDeleteAll(dialogsOf(*m_window));
    // lookUpFailures compares the complete list of its look-up events, so nothing may be left from
    // an earlier slot.
    QFile::remove(m_telemetry);
}

void TestDialogRegistry::withoutMainWindowNothingIsCreated()
{
    newController();
    QVERIFY(!ShellApplication::currentMainWindow());
    QVERIFY(!KPivra::instance()->dialogRegistry().ensureParentDialog(ShellApplication::currentMainWindow()));
    QCOMPARE(KPivra::instance()->dialogRegistry().createWebDialog({}), QString());
    QVERIFY(records(m_log).contains(
        QStringLiteral("KPivra::getParentWebDialog MainWindow is null, not create parent webDialog ")));
    QVERIFY(records(m_log).contains(QStringLiteral("KPivra::createWebDialog createWebDialog fail ")));

    m_window = std::make_unique<ShellMainWindow>();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestDialogRegistry::parentDialogCreatedOnDemand()
{
    newController();
    KPivra *controller = KPivra::instance();
    KPivraWebDialog *created = controller->dialogRegistry().ensureParentDialog(m_window.get());
    QCOMPARE(dialogsOf(*m_window), QList<KPivraWebDialog *>{created});
    QVERIFY(!created->isVisible());
    QCOMPARE(controller->dialogRegistry().ensureParentDialog(m_window.get()), created);
    QCOMPARE(dialogsOf(*m_window).size(), 1);

    // A host notification goes to a parent pop-up that was there before; one made for it has
    // no page yet to hear it.
    created->close(); // deletes itself
    QTRY_VERIFY(dialogsOf(*m_window).isEmpty());
    QVERIFY(!controller->dialogRegistry().parentDialogToNotify());
    QCOMPARE(dialogsOf(*m_window).size(), 1);
    QCOMPARE(controller->dialogRegistry().parentDialogToNotify(), dialogsOf(*m_window).first());

    // Shown at once when asked to.
    writeSettings({{QStringLiteral("needLog"), true},
                   {QStringLiteral("regTipsUrl"), QStringLiteral("about:blank")},
                   {QStringLiteral("needShowDialog"), true}});
    qDeleteAll(dialogsOf(*m_window));
    newController();
    QVERIFY(KPivra::instance()->dialogRegistry().ensureParentDialog(m_window.get())->isVisible());
    writeSettings({{QStringLiteral("needLog"), true},
                   {QStringLiteral("regTipsUrl"), QStringLiteral("about:blank")},
                   {QStringLiteral("needShowDialog"), false}});
}

void TestDialogRegistry::parentPage_data()
{
    QTest::addColumn<QByteArray>("configuration"); // empty: no configuration-centre client
    QTest::addColumn<QString>("url");

    const QString fallback = QStringLiteral("about:blank");
    // The second child's url "x" must not be picked: only the first child counts.
    QTest::newRow("first child's url") << QByteArray(R"({"projects": {"1988": {"group": true, "id": 1988,
        "children": [{"id": 1, "data": {"url": "http://127.0.0.1:9/a.html"}}, {"id": 2, "data": {"url": "x"}}]}}})")
                                       << QStringLiteral("http://127.0.0.1:9/a.html");
    // The number 5 is not converted to a text; the fallback page is used instead.
    QTest::newRow("url is not a text") << QByteArray(R"({"projects": {"1988": {"group": true, "id": 1988,
        "children": [{"id": 1, "data": {"url": 5}}]}}})") << fallback;
    QTest::newRow("group without children")
        << QByteArray(R"({"projects": {"1988": {"group": true, "id": 1988, "children": []}}})") << fallback;
    // Project 7 has a usable url, so this row shows that the project is chosen by its id and not
    // by being the only one.
    QTest::newRow("no project 1988")
        << QByteArray(R"({"projects": {"7": {"group": true, "id": 7, "children": [{"id": 1, "data": {"url": "u"}}]}}})")
        << fallback;
    QTest::newRow("no configuration centre") << QByteArray() << fallback;
}

void TestDialogRegistry::parentPage()
{
    QFETCH(QByteArray, configuration);
    HostCfxCenter *center = nullptr;
    if (!configuration.isEmpty()) {
        center = new HostCfxCenter;
        QString error;
        QVERIFY2(center->loadFromJson(configuration, &error), qPrintable(error));
    }
    HostApplication::instance()->setCfxCenter(center); // null: no client at all
    newController();
    KPivra::instance()->dialogRegistry().ensureParentDialog(m_window.get());
    HostApplication::instance()->setCfxCenter(nullptr);
    QCOMPARE(dialogsOf(*m_window).size(), 1);
    QTEST(dialogsOf(*m_window).first()->url(), "url");
}

void TestDialogRegistry::createWebDialogDefaults()
{
    newController();
    KPivra *controller = KPivra::instance();
    // With no options given, the pop-up has an empty url, is shown, is window modal and asks for
    // off-screen rendering, as the log record below spells out.
    const QString first = controller->dialogRegistry().createWebDialog({});
    QVERIFY(!first.isEmpty());
    QVERIFY(records(m_log).contains(QStringLiteral(
        "KPivra::createWebDialog createWebDialog strUrl: , bShow: 1, bModal: 1, useOffScreenRendering: 1 ")));
    KPivraWebDialog *dialog = controller->dialogRegistry().getWebDialog(first);
    QVERIFY(dialog);
    QCOMPARE(dialog->parentWidget(), m_window.get());
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->windowModality(), Qt::WindowModal);

    const QString second = controller->dialogRegistry().createWebDialog({{QStringLiteral("url"), QStringLiteral("about:blank")},
                                                        {QStringLiteral("isShow"), false},
                                                        {QStringLiteral("isModal"), false}});
    // Ids are the counter written as decimal text, so two pop-ups created in a row differ by one,
    // such as "1" and "2".
    QCOMPARE(second.toULongLong(), first.toULongLong() + 1);
    QVERIFY(!controller->dialogRegistry().getWebDialog(second)->isVisible());
    QCOMPARE(controller->dialogRegistry().getWebDialog(second)->windowModality(), Qt::NonModal);
    QCOMPARE(controller->dialogRegistry().getWebDialog(second)->url(), QStringLiteral("about:blank"));
    // The id is followed by a space because the records end with one, and contains() compares
    // whole records.
    QVERIFY(records(m_log).contains(QStringLiteral("KPivra::createWebDialog createWebDialog success, id: ") + second
                                    + QLatin1Char(' ')));
}

void TestDialogRegistry::lookUpFailures()
{
    newController();
    KPivra *controller = KPivra::instance();
    QVERIFY(!controller->dialogRegistry().getWebDialog(QStringLiteral("no such id")));
    const QString id = controller->dialogRegistry().createWebDialog({{QStringLiteral("isShow"), false}});
    controller->dialogRegistry().getWebDialog(id)->close(); // the page closes its dialog
    // Waits until the closed dialog is really deleted; its entry is still registered at this point
    // and now points to nothing.
    QTRY_VERIFY(dialogsOf(*m_window).isEmpty());
    QVERIFY(!controller->dialogRegistry().getWebDialog(id));
    QVERIFY(!controller->dialogRegistry().getWebDialog(id)); // the dead entry went with the first look-up
    // Traced in order: the unknown id, the check of the new id inside createWebDialog, the look-up
    // that meets the dead entry, and the one after that entry was dropped. The successful look-up
    // before close() leaves no event.
    QCOMPARE(events(m_telemetry).filter(QStringLiteral("ktovi_pivra_getwebdialog")),
             (QStringList{QStringLiteral("ktovi_pivra_getwebdialog failreason=id not exist"),
                          QStringLiteral("ktovi_pivra_getwebdialog failreason=id not exist"), // a fresh id
                          QStringLiteral("ktovi_pivra_getwebdialog failreason=iter is Null"),
                          QStringLiteral("ktovi_pivra_getwebdialog failreason=id not exist")}));
}

void TestDialogRegistry::removeAndClear()
{
    newController();
    KPivra *controller = KPivra::instance();
    controller->dialogRegistry().removeWebDialog(nullptr);
    QVERIFY(records(m_log).contains(QStringLiteral("KPivra::removeWebDialog not need to reovme ")));

    const QString removed = controller->dialogRegistry().createWebDialog({{QStringLiteral("isShow"), false}});
    QPointer<KPivraWebDialog> dialog = controller->dialogRegistry().getWebDialog(removed);
    controller->dialogRegistry().removeWebDialog(dialog);
    QVERIFY(!controller->dialogRegistry().getWebDialog(removed)); // forgotten at once
    QVERIFY(dialog);                             // and deleted from the event loop
    QTRY_VERIFY(!dialog);

    // A new controller deletes the registered pop-ups of the old one, not the parent pop-up,
    // which drops the old controller's messages that it held for its page.
    QPointer<KPivraWebDialog> parent = controller->dialogRegistry().ensureParentDialog(m_window.get());
    parent->deliverMessages({QStringLiteral("for the old controller")});
    QPointer<KPivraWebDialog> registered = controller->dialogRegistry().getWebDialog(controller->dialogRegistry().createWebDialog({}));
    QVERIFY(registered);
    newController();
    QTRY_VERIFY(!registered);
    QVERIFY(parent);
    QVERIFY(parent->heldMessages().isEmpty());
    QSignalSpy arrived(parent, &KPivraWebDialog::messagesArrived);
    parent->onJsReady();
    parent->deliverMessages({QStringLiteral("late")});
    QVERIFY(arrived.isEmpty());
}

void TestDialogRegistry::idCounter_data()
{
    QTest::addColumn<quint64>("counter");
    QTest::addColumn<QString>("id");
    QTest::addColumn<quint64>("counterAfter");
    QTest::newRow("first") << quint64(0) << QStringLiteral("1") << quint64(1);
    // The counter is 64 bits wide but wraps at 32: 4294967294 goes to 4294967295, and the next
    // step gives 0 rather than 4294967296.
    QTest::newRow("last before wrapping") << quint64(0xfffffffe) << QStringLiteral("4294967295") << quint64(0xffffffff);
    QTest::newRow("wraps to 0") << quint64(0xffffffff) << QStringLiteral("0") << quint64(0);
}

void TestDialogRegistry::idCounter()
{
    QFETCH(quint64, counter);
    // next() advances the counter it is given and returns the new value as text, so this call has
    // to come before the check of counterAfter.
    QTEST(dialogids::next(counter), "id");
    QTEST(counter, "counterAfter");
}

KPIVRA_SHELL_TEST_MAIN(TestDialogRegistry)
#include "tst_dialogregistry.moc"
