/*
 * Tests how browsers are made by createShellBrowserWidget and how they then load pages, against a
 * local page server. A request names a parent and a creator object; the creator announces the
 * finished browser later, from the event loop, and a page is loaded by giving the browser a
 * startup URL. Most tests go through createBrowser() and load(), which wait for these two signals.
 * The pages and the server are shared by all tests, while parent and creator are new for each one,
 * and cleanup() puts the application-wide browser settings back.
 */
#include "host/shellapplication.h"
#include "host/shellbrowsercreator.h"
#include "host/shellbrowserfactory.h"
#include "host/shellbrowserwidget.h"
#include "host/webviewcontainer.h"
#include "pages/pageserver.h"
#include "shelltestmain.h"

#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QWebFrame>
#include <QWebPage>
#include <QWebView>
#include <QtTest>

#include <memory>

// Lets the type travel in a QVariant, which the test data columns need.
Q_DECLARE_METATYPE(ShellBrowserType)

namespace {

// Marks every request it makes, so that the server can tell whether it was used.
class MarkingManager : public QNetworkAccessManager
{
public:
    using QNetworkAccessManager::QNetworkAccessManager;

protected:
    // The request arrives as const, so the header is set on a copy. The server's signal hands the
    // header back to the test, where it appears as "installed" in the recorded events.
    QNetworkReply *createRequest(Operation operation, const QNetworkRequest &request,
                                 QIODevice *data) override
    {
        QNetworkRequest marked(request);
        marked.setRawHeader("X-Manager", "installed");
        return QNetworkAccessManager::createRequest(operation, marked, data);
    }
};

// For the plain type the container's view is the QWebView itself. The off-screen type wraps one in
// another widget, so it is looked up among that widget's children.
QWebView *qtWebKitView(const ShellBrowserWidget *browser)
{
    QWidget *webView = browser->webViewContainer()->webView();
    auto *view = qobject_cast<QWebView *>(webView);
    return view ? view : webView->findChild<QWebView *>();
}

QVariant evaluate(const ShellBrowserWidget *browser, const QString &script)
{
    return qtWebKitView(browser)->page()->mainFrame()->evaluateJavaScript(script);
}

// Shared by the tests that must hold for both kinds of browser.
void addBrowserTypes()
{
    QTest::addColumn<ShellBrowserType>("type");
    QTest::newRow("Qt WebKit") << ShellBrowserType::Custom;
    QTest::newRow("off-screen") << ShellBrowserType::CustomOsr;
}

} // namespace

class TestBrowserFactory : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void announcesAndLoads_data();
    void announcesAndLoads();
    void hostSettingsOnEachBrowser();
    void refusedRequests();
    void creatorGoneBeforeTheAnnouncement();
    void transparentBackground_data();
    void transparentBackground();
    void scrollBars_data();
    void scrollBars();
    void samplePage();

private:
    void writePage(const QString &name, const QByteArray &html);
    QString pageUrl(const QString &name) const;
    // A browser of the factory, once announced; null when it was not.
    ShellBrowserWidget *createBrowser(ShellBrowserType type);
    // True once the page has loaded successfully; false on a failed load or after ten seconds.
    bool load(ShellBrowserWidget *browser, const QString &url);

    // Declared before the server that serves from it, so the directory is removed only after the
    // server is gone.
    QTemporaryDir m_pageDir;
    std::unique_ptr<PageServer> m_server;
    // Owns the browsers made in a test, as their parent widget; destroying it destroys them.
    std::unique_ptr<QWidget> m_parent;
    std::unique_ptr<ShellBrowserCreator> m_creator;
};

void TestBrowserFactory::initTestCase()
{
    writePage(QStringLiteral("page.html"), "<p>page</p>");
    writePage(QStringLiteral("second.html"), "<p>second</p>");
    // The square fills the top left 20 by 20 pixels, as the body has no margin.
    // transparentBackground() samples one point inside it and one outside.
    writePage(QStringLiteral("transparent.html"),
              "<html style='background: transparent'><body style='margin: 0'>"
              "<div style='width: 20px; height: 20px; background: #ff0000'></div></body></html>");
    // Larger than the 200 pixel view in both directions, so that both scroll bars are needed.
    writePage(QStringLiteral("tall.html"), "<div style='height: 3000px; width: 3000px'>tall</div>");
    m_server = std::make_unique<PageServer>(m_pageDir.path());
    QString error;
    // Port 0 lets the system pick a free port; pageUrl() takes the actual one from the server's
    // base URL.
    QVERIFY2(m_server->listen(0, &error), qPrintable(error));
}

void TestBrowserFactory::init()
{
    // Made anew for each test function and each data row, so browsers and palettes don't carry
    // over.
    m_parent = std::make_unique<QWidget>();
    m_parent->resize(200, 200);
    m_creator = std::make_unique<ShellBrowserCreator>();
}

void TestBrowserFactory::cleanup()
{
    m_creator.reset();
    m_parent.reset();
    // The application outlives the single test, so settings changed by hostSettingsOnEachBrowser()
    // would otherwise reach the browsers of later tests.
    ShellApplication *app = ShellApplication::instance();
    app->setBrowserUserAgent(QStringLiteral("kpivra-shell/1.0 (QtWebKit)"));
    app->setBrowserExtraHeaders({});
}

void TestBrowserFactory::writePage(const QString &name, const QByteArray &html)
{
    QFile file(m_pageDir.filePath(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(html);
}

QString TestBrowserFactory::pageUrl(const QString &name) const
{
    // The name may carry a query, as in "tall.html?again".
    return m_server->baseUrl().toString() + QLatin1Char('/') + name;
}

ShellBrowserWidget *TestBrowserFactory::createBrowser(ShellBrowserType type)
{
    // The spy is in place before the request. The announcement comes from the event loop, which
    // runs inside wait(), so it can't be missed. A refused request returns null at once, without
    // waiting.
    QSignalSpy created(m_creator.get(), &ShellBrowserCreator::createSucceeded);
    if (!createShellBrowserWidget(m_parent.get(), m_creator.get(), type, QStringLiteral("id"),
                                  QStringLiteral("name"), 0)
        || !created.wait(10000)) {
        return nullptr;
    }
    // The first argument of the first signal. The browser still belongs to m_parent, so callers
    // must not delete it.
    return created.at(0).at(0).value<ShellBrowserWidget *>();
}

bool TestBrowserFactory::load(ShellBrowserWidget *browser, const QString &url)
{
    // Connected before the URL is set, so that even a load that ends early is counted.
    QSignalSpy finished(browser, &ShellBrowserWidget::loadFinished);
    browser->setStartupUrl(url);
    return finished.wait(10000) && finished.at(0).at(0).toBool();
}

void TestBrowserFactory::announcesAndLoads_data()
{
    addBrowserTypes();
}

void TestBrowserFactory::announcesAndLoads()
{
    QFETCH(ShellBrowserType, type);

    // What happens, in order: the factory's and the browser's signals, and the requests
    // reaching the server.
    QStringList events;
    ShellBrowserWidget *browser = nullptr;
    QObject api;
    const QObject context; // ends the server's connection with this test
    // The handler refers to the local list of events, while the server lives on after this test.
    // The context object is declared after the list and so is destroyed before it, which cuts the
    // connection in time.
    connect(m_server.get(), &PageServer::requestServed, &context,
            [&events](const PageRequestHandler::Request &request, int status) {
                events << QStringLiteral("request %1 %2 %3")
                              .arg(QString::fromLatin1(request.target), QString::number(status),
                                   QString::fromLatin1(request.header("X-Manager")));
            });
    connect(m_creator.get(), &ShellBrowserCreator::createSucceeded, this,
            [&](ShellBrowserWidget *created) {
                events << QStringLiteral("createSucceeded");
                browser = created;
                // Connected inside the announcement, the first moment the browser is known.
                // browserCreated comes after createSucceeded, so it is still caught here.
                connect(browser, &ShellBrowserWidget::browserCreated, this,
                        [&events] { events << QStringLiteral("browserCreated"); });
                connect(browser, &ShellBrowserWidget::loadFinished, this,
                        [&events](bool ok) { events << QStringLiteral("loadFinished %1").arg(int(ok)); });
                // As the plug-in does: its own network access for the page, and its object.
                connect(browser, &ShellBrowserWidget::creatingApi, this,
                        [&](WebViewContainer *container, QObject **apiOut) {
                            events << QStringLiteral("creatingApi");
                            // The signal must pass the same container that the browser itself
                            // reports.
                            QCOMPARE(container, browser->webViewContainer());
                            QWebPage *page = qtWebKitView(browser)->page();
                            // The page owns the manager as its parent. It is installed before the
                            // first request goes out, so page.html already carries the mark.
                            page->setNetworkAccessManager(new MarkingManager(page));
                            *apiOut = &api;
                        });
            });

    QVERIFY(createShellBrowserWidget(m_parent.get(), m_creator.get(), type, QStringLiteral("tips"),
                                     QStringLiteral("parent dialog"), 1));
    QVERIFY(events.isEmpty()); // announced from the event loop
    // Nothing more may happen yet: creatingApi waits until the browser gets a page to load.
    QTRY_COMPARE(events, QStringList({QStringLiteral("createSucceeded"), QStringLiteral("browserCreated")}));

    QCOMPARE(browser->parentWidget(), m_parent.get());
    QCOMPARE(browser->browserType(), type);
    QCOMPARE(browser->identifier(), QStringLiteral("tips"));
    QCOMPARE(browser->name(), QStringLiteral("parent dialog"));
    WebViewContainer *container = browser->webViewContainer();
    QVERIFY(container);
    QCOMPARE(container->parentWidget(), browser);
    QWidget *webView = container->webView();
    // Tells the two types apart: only the plain one exposes the QWebView directly.
    QCOMPARE(qobject_cast<QWebView *>(webView) != nullptr, type == ShellBrowserType::Custom);
    QVERIFY(qtWebKitView(browser));
    // The page fills the browser, whatever wraps it.
    browser->setGeometry(0, 0, 150, 90);
    m_parent->show();
    // Retried because the inner view follows the browser's size only once layout has run. The next
    // check puts its corner at (0, 0), so there is no margin around the page.
    QTRY_COMPARE(qtWebKitView(browser)->size(), QSize(150, 90));
    QCOMPARE(qtWebKitView(browser)->mapTo(browser, QPoint()), QPoint());

    QVERIFY(load(browser, pageUrl(QStringLiteral("page.html"))));
    QCOMPARE(browser->startupUrl(), pageUrl(QStringLiteral("page.html")));
    // The object that the creatingApi handler handed over through its out parameter.
    QCOMPARE(browser->jsApi(), &api);
    QVERIFY(load(browser, pageUrl(QStringLiteral("second.html"))));
    // The order matters as much as the entries: creatingApi comes before the first request, which
    // is why the page can still be given its own network access. It appears once for two loads,
    // and the second request is marked too, so the manager stays in place.
    QCOMPARE(events, QStringList({QStringLiteral("createSucceeded"), QStringLiteral("browserCreated"),
                                  QStringLiteral("creatingApi"),
                                  QStringLiteral("request /page.html 200 installed"),
                                  QStringLiteral("loadFinished 1"),
                                  QStringLiteral("request /second.html 200 installed"),
                                  QStringLiteral("loadFinished 1")}));
    // Read from the live document, which shows that the second page has replaced the first.
    QCOMPARE(evaluate(browser, QStringLiteral("document.body.textContent")).toString(),
             QStringLiteral("second"));
}

void TestBrowserFactory::hostSettingsOnEachBrowser()
{
    QByteArray userAgentSent;
    const QObject context;
    connect(m_server.get(), &PageServer::requestServed, &context,
            [&](const PageRequestHandler::Request &request) {
                // Each request overwrites the last value, so it is read right after the load it
                // belongs to.
                userAgentSent = request.header("User-Agent");
            });

    ShellBrowserWidget *first = createBrowser(ShellBrowserType::Custom);
    QVERIFY(first);
    // Equal to what cleanup() sets, so this holds whatever test ran before.
    QCOMPARE(first->property("userAgent").toString(), QStringLiteral("kpivra-shell/1.0 (QtWebKit)"));
    QCOMPARE(first->property("extraHeader").toMap(), QVariantMap());
    QVERIFY(load(first, pageUrl(QStringLiteral("page.html"))));
    // The property only shows what was stored; this shows what the server received.
    QCOMPARE(userAgentSent, QByteArray("kpivra-shell/1.0 (QtWebKit)"));

    ShellApplication *app = ShellApplication::instance();
    app->setBrowserUserAgent(QStringLiteral("test-agent/2.0"));
    const QVariantMap headers{{QStringLiteral("X-Client"), QStringLiteral("test")}};
    app->setBrowserExtraHeaders(headers);
    // Made after the settings changed, so it must take the new values. Using the other type here
    // covers both kinds in one test.
    ShellBrowserWidget *second = createBrowser(ShellBrowserType::CustomOsr);
    QVERIFY(second);
    QCOMPARE(second->property("userAgent").toString(), QStringLiteral("test-agent/2.0"));
    QCOMPARE(second->property("extraHeader").toMap(), headers);
    QVERIFY(load(second, pageUrl(QStringLiteral("page.html"))));
    QCOMPARE(userAgentSent, QByteArray("test-agent/2.0"));
}

void TestBrowserFactory::refusedRequests()
{
    // Neither a missing creator nor a type that the factory doesn't make may yield a browser. The
    // call returns false, leaves no widget under the parent, and announces nothing when the event
    // loop runs.
    QSignalSpy created(m_creator.get(), &ShellBrowserCreator::createSucceeded);
    QVERIFY(!createShellBrowserWidget(m_parent.get(), nullptr, ShellBrowserType::Custom,
                                      QString(), QString(), 0));
    QVERIFY(!createShellBrowserWidget(m_parent.get(), m_creator.get(), ShellBrowserType(1),
                                      QString(), QString(), 0));
    QVERIFY(m_parent->findChildren<ShellBrowserWidget *>().isEmpty());
    QCoreApplication::processEvents();
    QCOMPARE(created.count(), 0);
}

void TestBrowserFactory::creatorGoneBeforeTheAnnouncement()
{
    QVERIFY(createShellBrowserWidget(m_parent.get(), m_creator.get(), ShellBrowserType::Custom,
                                     QString(), QString(), 0));
    // Already a child of the parent when the call returns, although it hasn't been announced; that
    // makes it reachable here.
    auto *browser = m_parent->findChild<ShellBrowserWidget *>();
    QVERIFY(browser);
    QSignalSpy browserCreated(browser, &ShellBrowserWidget::browserCreated);
    // Falls between the request and its announcement, as no events have been processed since the
    // call.
    m_creator.reset();
    QCoreApplication::processEvents();
    // A second pass delivers events that were only posted during the first, so a late
    // browserCreated would still be counted.
    QCoreApplication::processEvents();
    QCOMPARE(browserCreated.count(), 0);

    // Nor for a browser that is gone, whatever the creator.
    m_creator = std::make_unique<ShellBrowserCreator>();
    QSignalSpy created(m_creator.get(), &ShellBrowserCreator::createSucceeded);
    QVERIFY(createShellBrowserWidget(m_parent.get(), m_creator.get(), ShellBrowserType::Custom,
                                     QString(), QString(), 0));
    // Deletes at once, not through the event loop, so the browser is gone before the pending
    // announcement is due.
    qDeleteAll(m_parent->findChildren<ShellBrowserWidget *>());
    QCoreApplication::processEvents();
    QCOMPARE(created.count(), 0);
}

void TestBrowserFactory::transparentBackground_data()
{
    addBrowserTypes();
}

void TestBrowserFactory::transparentBackground()
{
    QFETCH(ShellBrowserType, type);

    // As the plug-in's pop-up: a translucent window with a transparent base colour.
    m_parent->setAttribute(Qt::WA_TranslucentBackground);
    // Child widgets inherit the palette, so the browser made below gets the transparent base
    // colour from its parent.
    QPalette transparent = m_parent->palette();
    transparent.setBrush(QPalette::Base, Qt::transparent);
    m_parent->setPalette(transparent);
    ShellBrowserWidget *browser = createBrowser(type);
    QVERIFY(browser);
    browser->setGeometry(0, 0, 100, 100);
    QVERIFY(load(browser, pageUrl(QStringLiteral("transparent.html"))));

    QImage image(100, 100, QImage::Format_ARGB32_Premultiplied);
    // Starting from full transparency, an opaque pixel can only come from the drawing below.
    image.fill(Qt::transparent);
    // Draws the child widgets without the parent's own background, which would otherwise cover the
    // points that must stay clear.
    m_parent->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    // QColor drops the alpha of a pixel value, so the colour and the opacity are checked
    // separately.
    QCOMPARE(QColor(image.pixel(10, 10)), QColor(Qt::red));
    QCOMPARE(qAlpha(image.pixel(10, 10)), 255);
    // Outside the 20 pixel square but within the browser's 100 by 100, so it is clear only if
    // neither the page nor the view paints a background.
    QCOMPARE(qAlpha(image.pixel(60, 60)), 0);
}

void TestBrowserFactory::scrollBars_data()
{
    addBrowserTypes();
}

void TestBrowserFactory::scrollBars()
{
    QFETCH(ShellBrowserType, type);

    ShellBrowserWidget *browser = createBrowser(type);
    QVERIFY(browser);
    browser->setGeometry(0, 0, 200, 200);
    m_parent->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_parent.get()));
    WebViewContainer *container = browser->webViewContainer();
    QVERIFY(!container->scrollBarDisabled());
    QVERIFY(load(browser, pageUrl(QStringLiteral("tall.html"))));
    // The page keeps its main frame across loads, so this pointer serves for the loads that follow
    // too.
    QWebFrame *frame = qtWebKitView(browser)->page()->mainFrame();
    // Makes sure that the page really overflows the 200 pixel view; without that, missing scroll
    // bars would prove nothing later on.
    QVERIFY(frame->contentsSize().height() > 2000);
    QVERIFY(!frame->scrollBarGeometry(Qt::Vertical).isEmpty());

    // Off at once, and for the pages that follow.
    container->disableScrollBar(true);
    QVERIFY(container->scrollBarDisabled());
    QCOMPARE(frame->scrollBarGeometry(Qt::Vertical), QRect());
    QCOMPARE(frame->scrollBarGeometry(Qt::Horizontal), QRect());
    // The query makes a new address for the same tall page, so it is loaded afresh with the bars
    // still off.
    QVERIFY(load(browser, pageUrl(QStringLiteral("tall.html?again"))));
    QCOMPARE(frame->scrollBarGeometry(Qt::Vertical), QRect());

    // Back on from the next page.
    container->disableScrollBar(false);
    // The setting changes at once, but the bars are checked only after another load.
    QVERIFY(!container->scrollBarDisabled());
    QVERIFY(load(browser, pageUrl(QStringLiteral("tall.html?on"))));
    QVERIFY(!frame->scrollBarGeometry(Qt::Vertical).isEmpty());
    QVERIFY(!frame->scrollBarGeometry(Qt::Horizontal).isEmpty());
}

void TestBrowserFactory::samplePage()
{
    // A server of its own for the bundled pages, next to the shared one that serves the temporary
    // directory.
    PageServer bundled(QStringLiteral(KPIVRA_PAGES_DIR));
    QString error;
    QVERIFY2(bundled.listen(0, &error), qPrintable(error));
    ShellBrowserWidget *browser = createBrowser(ShellBrowserType::Custom);
    QVERIFY(browser);
    QVERIFY(load(browser, bundled.baseUrl().toString()
                     + QLatin1String("/qxo_statics/qxo_wuzzle/index.html")));
    // Captures the browser pointer by value; the scripts below read the state of the loaded page
    // through evaluate().
    auto js = [browser](const char *script) { return evaluate(browser, QString::fromUtf8(script)); };

    // Standalone it waits; the page itself is transparent, its style sheet and script load.
    QCOMPARE(js("document.getElementById('waiting').hidden").toBool(), false);
    QCOMPARE(js("getComputedStyle(document.body).backgroundColor").toString(),
             QStringLiteral("rgba(0, 0, 0, 0)"));
    // Checked on the root element as well as on the body, since a colour on either one would fill
    // the view.
    QCOMPARE(js("getComputedStyle(document.documentElement).backgroundColor").toString(),
             QStringLiteral("rgba(0, 0, 0, 0)"));
    // A background is transparent by default, so the two checks above would pass without the style
    // sheet. The white card shows that it was applied.
    QCOMPARE(js("getComputedStyle(document.querySelector('.card')).backgroundColor").toString(),
             QStringLiteral("rgb(255, 255, 255)"));
    // Without the host's bridge its script does nothing; with it, see tests/jsapi.
    QCOMPARE(js("typeof window.kpivra").toString(), QStringLiteral("undefined"));
    // The messages stay hidden because no bridge object is there to supply them.
    QCOMPARE(js("document.getElementById('messages').hidden").toBool(), true);
}

KPIVRA_SHELL_TEST_MAIN(TestBrowserFactory)
#include "tst_browserfactory.moc"
