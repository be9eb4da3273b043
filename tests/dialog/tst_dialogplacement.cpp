/*
 * Puts a KPivraWebDialog beside real ShellMainWindow objects and compares its position, its size
 * and what it reports about the window with values worked out from the window itself. Slots with a
 * matching _data slot run once per row of that slot; shownMainWindow and globalGeometry supply
 * exposed windows and screen rectangles. The scale factor set in initTestCase holds for the whole
 * run. The avatar list is a property of the application object, shared by the process, so cleanup
 * removes it after each row and keeps one row's entries out of the next.
 */
#include "dialog/kpivrawebdialog.h"
#include "host/hoststyle.h"
#include "host/shellheaderbar.h"
#include "host/shellmainwindow.h"
#include "host/shellpluginwidget.h"
#include "host/shelltabbar.h"
#include "shelltestmain.h"

#include <QLabel>
#include <QtTest>

#include <memory>

namespace {

// Name of the dynamic property on qApp through which a row hands its avatar entries to the dialog
// under test.
const char avatarListProperty[] = "__korvelstartpage_avatar_list__";

// Maps the widget's own corner rather than using pos(), which is relative to the parent, so
// widgets nested at different depths become comparable in screen coordinates.
QRect globalGeometry(const QWidget *widget)
{
    return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

// Returns null when the window is not exposed in time. QVERIFY cannot be used here because it
// returns without a value, so each caller has to check the result.
std::unique_ptr<ShellMainWindow> shownMainWindow(const QPoint &position)
{
    auto window = std::make_unique<ShellMainWindow>();
    window->move(position);
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        return nullptr;
    return window;
}

// Records the types of the events that reach the object it watches.
class EventRecorder : public QObject
{
public:
    QList<QEvent::Type> seen;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        // Returning false lets the event go on to the window, so recording changes nothing for the
        // watched object.
        seen << event->type();
        return false;
    }
};

} // namespace

// A pop-up beside its main window: where it goes, what it reports about the window.
class TestDialogPlacement : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void placedAtMainWindowTopRight();
    void resizedForPage_data();
    void resizedForPage();
    void withoutMainWindow_data();
    void withoutMainWindow();
    void originalTabType_data();
    void originalTabType();
    void mainWindowHandlesItsEvents();
    void mainWindowState_data();
    void mainWindowState();
    void avatarGeometry_data();
    void avatarGeometry();
};

void TestDialogPlacement::initTestCase()
{
    // With a factor other than 1, a size that was not scaled differs from the one dpiScaledSize
    // gives.
    HostStyle::setScaleFactor(1.5);
}

void TestDialogPlacement::cleanup()
{
    // Setting an invalid QVariant removes a dynamic property instead of leaving an empty one
    // behind.
    qApp->setProperty(avatarListProperty, QVariant());
}

void TestDialogPlacement::placedAtMainWindowTopRight()
{
    const auto window = shownMainWindow(QPoint(150, 100));
    QVERIFY(window);

    KPivraWebDialog dialog(window.get());
    // The dialog starts on the window's last pixel column: in a window 800 wide that is x = 799 in
    // window coordinates, level with its top edge.
    QCOMPARE(dialog.pos(), window->mapToGlobal(QPoint(window->width() - 1, 0)));
    QCOMPARE(dialog.size(), HostStyle::dpiScaledSize(369, 50));

    const QRect requested(320, 240, 200, 120);
    // The requested rectangle is taken as it is; the scale factor of 1.5 does not touch it.
    dialog.adjustGeometry(requested);
    QCOMPARE(dialog.geometry(), requested);
}

void TestDialogPlacement::resizedForPage_data()
{
    QTest::addColumn<bool>("placedByPage");

    QTest::newRow("only resized") << false;
    QTest::newRow("placed, then resized") << true;
}

void TestDialogPlacement::resizedForPage()
{
    QFETCH(bool, placedByPage);

    const auto window = shownMainWindow(QPoint(150, 100));
    QVERIFY(window);
    KPivraWebDialog dialog(window.get());
    const QRect placed(320, 240, 200, 120);
    if (placedByPage)
        dialog.adjustGeometry(placed);

    const QSize size(300, 90);
    // The page's size becomes minimum and maximum as well, so the pop-up cannot be resized away
    // from it.
    dialog.resizeForPage(size);
    QCOMPARE(dialog.size(), size);
    QCOMPARE(dialog.minimumSize(), size);
    QCOMPARE(dialog.maximumSize(), size);
    // A position set through adjustGeometry survives the resize. Otherwise the dialog moves left
    // as far as its width needs: 300 wide on a window 800 wide, it starts at x = 500 and ends on
    // column 799.
    if (placedByPage) {
        QCOMPARE(dialog.pos(), placed.topLeft());
    } else {
        // Inside the main window, its top right corner on the window's.
        QCOMPARE(dialog.geometry().topRight(), window->mapToGlobal(window->rect().topRight()));
    }
}

void TestDialogPlacement::withoutMainWindow_data()
{
    QTest::addColumn<bool>("withParent");

    QTest::newRow("no parent") << false;
    QTest::newRow("parent outside any main window") << true;
}

void TestDialogPlacement::withoutMainWindow()
{
    QFETCH(bool, withParent);

    // Declared before the dialog and so destroyed after it, which keeps the parent alive for as
    // long as the dialog needs it.
    QWidget outsider;
    KPivraWebDialog dialog(withParent ? &outsider : nullptr);
    // Qt's own placement applies.
    QVERIFY(!dialog.testAttribute(Qt::WA_Moved));
    // Without a main window each query gives its neutral value: an empty type, state 0 and a null
    // rectangle.
    QVERIFY(dialog.originalTabType().isEmpty());
    QCOMPARE(dialog.mainWindowState(), 0);
    QVERIFY(dialog.avatarGeometry().isNull());

    // adjustGeometry has no effect without a main window, while resizeForPage still applies the
    // size and keeps the top left corner.
    const QRect before = dialog.geometry();
    dialog.adjustGeometry(QRect(10, 20, 30, 40));
    QCOMPARE(dialog.geometry(), before);
    dialog.resizeForPage(QSize(30, 40));
    QCOMPARE(dialog.geometry(), QRect(before.topLeft(), QSize(30, 40)));
}

void TestDialogPlacement::originalTabType_data()
{
    QTest::addColumn<QString>("page"); // "" no tab, "-" a tab without page, "plain" a plain widget page
    QTest::addColumn<QString>("expected");

    QTest::newRow("no tab") << QString() << QString();
    QTest::newRow("tab without page") << QStringLiteral("-") << QString();
    QTest::newRow("page without widget type") << QStringLiteral("plain") << QString();
    QTest::newRow("plug-in page") << QStringLiteral("writer") << QStringLiteral("writer");
}

void TestDialogPlacement::originalTabType()
{
    QFETCH(QString, page);
    QFETCH(QString, expected);

    // The window, the page and the dialog are destroyed in reverse order, so the page on the stack
    // is gone before the window could delete it as a child.
    ShellMainWindow window;
    QWidget plainPage;
    if (page == QLatin1String("-"))
        window.tabBar()->setCurrentTab(window.tabBar()->addTab(QStringLiteral("empty"), nullptr));
    else if (page == QLatin1String("plain"))
        window.tabBar()->setCurrentTab(window.tabBar()->addTab(QStringLiteral("plain"), &plainPage));
    else if (!page.isEmpty())
        window.addTab(QStringLiteral("document"), page);

    KPivraWebDialog dialog(&window);
    QCOMPARE(dialog.originalTabType(), expected);

    // Fixed at creation: a later tab does not change it.
    window.addTab(QStringLiteral("later"), QStringLiteral("sheet"));
    QCOMPARE(dialog.originalTabType(), expected);
}

void TestDialogPlacement::mainWindowHandlesItsEvents()
{
    const auto window = shownMainWindow(QPoint(150, 100));
    QVERIFY(window);
    // Filters run latest first: the dialog's filter sees each event before the recorder.
    EventRecorder recorder;
    // Qt calls the filter installed last first. Were the dialog's filter to swallow an event, the
    // recorder installed here before it would miss that event.
    window->installEventFilter(&recorder);
    auto dialog = std::make_unique<KPivraWebDialog>(window.get());

    window->move(180, 120);
    window->resize(700, 500);
    window->setWindowState(Qt::WindowMaximized);
    window->hide();

    // Only Move is waited for, since the window system may report it late; the other types are
    // then checked once, without a further wait.
    QTRY_VERIFY(recorder.seen.contains(QEvent::Move));
    for (const QEvent::Type type : {QEvent::Resize, QEvent::WindowStateChange, QEvent::Hide})
        QVERIFY2(recorder.seen.contains(type), QByteArray::number(type).constData());
}

void TestDialogPlacement::mainWindowState_data()
{
    QTest::addColumn<int>("state");

    // The column holds int because mainWindowState() returns int and QCOMPARE needs the same type
    // on both sides.
    QTest::newRow("normal") << int(Qt::WindowNoState);
    QTest::newRow("maximized") << int(Qt::WindowMaximized);
    QTest::newRow("minimized") << int(Qt::WindowMinimized);
}

void TestDialogPlacement::mainWindowState()
{
    QFETCH(int, state);

    ShellMainWindow window;
    KPivraWebDialog dialog(&window);
    // Read at call time, not remembered from creation.
    window.setWindowState(Qt::WindowStates(state));
    QCOMPARE(dialog.mainWindowState(), state);
}

void TestDialogPlacement::avatarGeometry_data()
{
    QTest::addColumn<bool>("headerAvatarShown");
    // Entries of the start pages' avatar list: "own" and "ownHidden" belong to the dialog's main
    // window, "own" given as a QLabel pointer when written "ownLabel"; "other" belongs to another
    // main window; "object", "null" and "text" are no widgets.
    QTest::addColumn<QStringList>("avatarList");
    QTest::addColumn<QString>("expected"); // "header", "own" or "" for a null rectangle

    // The list names a visible label, so reading it in spite of the header avatar would give a
    // different rectangle.
    QTest::newRow("visible header avatar, list not read")
        << true << QStringList{QStringLiteral("own")} << QStringLiteral("header");
    QTest::newRow("hidden header avatar, no list") << false << QStringList() << QString();
    QTest::newRow("other main window's entry skipped")
        << false << QStringList{QStringLiteral("other"), QStringLiteral("own")} << QStringLiteral("own");
    // The first entry of the dialog's own window decides even when it is hidden: the result is
    // null, and the visible "own" after it is not tried.
    QTest::newRow("first own entry is hidden")
        << false << QStringList{QStringLiteral("ownHidden"), QStringLiteral("own")} << QString();
    // The usable entry stands last, so the search has to get past a null pointer, a plain QObject
    // and a text to reach it.
    QTest::newRow("entries that are no widgets skipped")
        << false
        << QStringList{QStringLiteral("null"), QStringLiteral("object"), QStringLiteral("text"), QStringLiteral("ownLabel")}
        << QStringLiteral("own");
}

void TestDialogPlacement::avatarGeometry()
{
    QFETCH(bool, headerAvatarShown);
    QFETCH(QStringList, avatarList);
    QFETCH(QString, expected);

    const auto window = shownMainWindow(QPoint(150, 100));
    const auto otherWindow = shownMainWindow(QPoint(400, 300));
    QVERIFY(window && otherWindow);
    // Measured before setAvatarVisible, so the expected rectangle does not depend on what that
    // call changes in the header.
    const QRect headerAvatar = globalGeometry(window->headerBar()->avatarWidget());
    window->headerBar()->setAvatarVisible(headerAvatarShown);

    // A child added to a window that is already visible stays hidden until show() is called;
    // ownHidden relies on this and gets no such call.
    auto *own = new QLabel(QStringLiteral("own"), window.get());
    own->setGeometry(300, 200, 32, 32);
    own->show();
    auto *ownHidden = new QLabel(QStringLiteral("hidden"), window.get());
    ownHidden->setGeometry(40, 200, 32, 32);
    auto *other = new QLabel(QStringLiteral("other"), otherWindow.get());
    other->setGeometry(60, 200, 32, 32);
    other->show();
    // The list stores a bare pointer to this object, so it is declared before the dialog and
    // outlives it.
    QObject plainObject;

    // "own" is stored as a QObject pointer and "ownLabel" as a QLabel pointer: the same label, but
    // a different type inside the QVariant.
    QVariantList entries;
    for (const QString &entry : avatarList) {
        if (entry == QLatin1String("own"))
            entries << QVariant::fromValue<QObject *>(own);
        else if (entry == QLatin1String("ownLabel"))
            entries << QVariant::fromValue(own);
        else if (entry == QLatin1String("ownHidden"))
            entries << QVariant::fromValue<QObject *>(ownHidden);
        else if (entry == QLatin1String("other"))
            entries << QVariant::fromValue<QObject *>(other);
        else if (entry == QLatin1String("object"))
            entries << QVariant::fromValue(&plainObject);
        else if (entry == QLatin1String("null"))
            entries << QVariant::fromValue<QObject *>(nullptr);
        else
            entries << QVariant(entry);
    }
    // A row without entries leaves the property unset, which is not the same input as an empty
    // list.
    if (!entries.isEmpty())
        qApp->setProperty(avatarListProperty, entries);

    KPivraWebDialog dialog(window.get());
    // Stays a null rectangle for the rows that expect none.
    QRect expectedRect;
    if (expected == QLatin1String("header"))
        expectedRect = headerAvatar;
    else if (expected == QLatin1String("own"))
        expectedRect = globalGeometry(own);
    QCOMPARE(dialog.avatarGeometry(), expectedRect);
}

KPIVRA_SHELL_TEST_MAIN(TestDialogPlacement)
#include "tst_dialogplacement.moc"
