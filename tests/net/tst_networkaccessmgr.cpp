/*
 * Drives a KPivraNetworkAccessMgr against a local HTTP server and judges it from outside: by the
 * reply, the requests the server recorded, the log and event files, and the manager's cache. Each
 * test makes its own manager, after init() has reset the settings and the data directory, and
 * sends its requests through fetch(). The server and the file paths are shared by the whole run,
 * so request counts are taken as differences from a number noted beforehand. Tests of checked
 * content attach a KPivraRequestHandler and sign with testSigner(); a refused body shows as
 * ContentAccessDenied with nothing to read.
 */
#include "controllerfixture.h"
#include "core/kpivra.h"
#include "base/kpivrasettings.h"
#include "base/logstream.h"
#include "host/hostdirs.h"
#include "host/hostlog.h"
#include "host/hosttelemetry.h"
#include "host/webviewcontainer.h"
#include "enginerequest.h"
#include "httpfixture.h"
#include "net/kpivraheldreply.h"
#include "net/kpivranetworkaccessmgr.h"
#include "net/pagesignature.h"
#include "net/kpivrarequesthandler.h"
#include "outputfiles.h"
#include "shelltestmain.h"
#include "testenvironment.h"
#include "testsigner.h"

#include <QNetworkDiskCache>
#include <QSslError>
#include <QtTest>

#include <memory>

using namespace controllerfixture;

namespace {

// What the manager reads from the host's browser widget.
std::unique_ptr<QObject> browserWith(const QVariant &extraHeader, const QVariant &userAgent)
{
    // An invalid QVariant leaves the property unset, so a table row can tell an absent property
    // from one with a value.
    auto browser = std::make_unique<QObject>();
    if (extraHeader.isValid())
        browser->setProperty("extraHeader", extraHeader);
    if (userAgent.isValid())
        browser->setProperty("userAgent", userAgent);
    return browser;
}

// Fetches url and waits until the reply has finished.
std::unique_ptr<QNetworkReply> fetch(QNetworkAccessManager &manager, const QNetworkRequest &request)
{
    // A reply is normally a child of its manager. Callers declare the manager before the returned
    // pointer, so the reply is deleted first; in the opposite order the manager would delete it
    // and the pointer would do so again.
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    // The spy only sees signals sent after it was made. Without this test, a reply that had
    // finished and signalled already would cost the whole ten seconds.
    if (!reply->isFinished()) {
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        finished.wait(10000);
    }
    return reply;
}

int privateCount(const WebViewContainer &container, const char *name)
{
    // The container's counters are read by property name, and a name that does not exist gives 0.
    // The comparisons here expect 1 or 2, so a renamed counter makes them fail.
    return container.getPrivateObject()->property(name).toInt();
}

} // namespace

// QtTest runs init() and cleanup() around each data row, not just around each test function, so
// the rows of one table start with fresh settings, an empty data directory and no old records.
class TestNetworkAccessMgr : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void httpsIsRefused_data();
    void httpsIsRefused();
    void requestHeaders_data();
    void requestHeaders();
    void diskCache_data();
    void diskCache();
    void cacheDirectoryCannotBeMade();
    void failedCheckLeavesTheCache_data();
    void failedCheckLeavesTheCache();
    void redirectKeepsItsCheck_data();
    void redirectKeepsItsCheck();
    void containerHearsOfReplies();
    void earlyPage_data();
    void earlyPage();

private:
    QStringList recordsStartingWith(const QString &tag) const;

    // Must stay the first member: the two paths below are made by it while the object is being
    // constructed, and members are initialised in the order of their declaration.
    TestEnvironment m_environment{QStringLiteral("tst_networkaccessmgr")};
    const QString m_logFile = m_environment.tempPath(QStringLiteral("host.log"));
    const QString m_eventFile = m_environment.tempPath(QStringLiteral("events.jsonl"));
    // A copy taken at construction, before init() first writes settings; cleanup() puts it back.
    const KPivraSettings m_defaults = KPivraSettings::current();
    HttpFixture m_server;
    // Shared by the tests that don't look at the container. Those that count replies or errors
    // make their own, as earlier tests would have raised the counters of this one.
    WebViewContainer m_container{nullptr};
};

void TestNetworkAccessMgr::initTestCase()
{
    // Tests compare complete lists of records, so both outputs go to files that nothing but this
    // test writes.
    HostLog::setLogFile(m_logFile);
    HostTelemetry::setEventFile(m_eventFile);
    // Sampled with the default base 1000.
    HostTelemetry::setUuidOverride(QStringLiteral("00000000-0000-0000-0000-000000000001"));
    // Queued connections and signal spies look up argument types by their registered id, so the
    // pointer type is registered before a signal carries it.
    qRegisterMetaType<QNetworkReply *>();
    QVERIFY(m_server.listen());
    // Checked pages are copied to the current directory while logging is on.
    QVERIFY(QDir::setCurrent(m_environment.tempPath(QString())));
}

// Default settings; the host's office data directory exists, and the manager makes its cache
// below it.
void TestNetworkAccessMgr::init()
{
    writeSettings({});
    // Also empties the disk cache of the preceding row. A page left there could be answered
    // without a request, and the request counts would come out too low.
    QDir(HostDirs::officeData(false)).removeRecursively();
    QVERIFY(QDir().mkpath(HostDirs::officeData(false)));
}

void TestNetworkAccessMgr::cleanup()
{
    removeController();
    // current() gives access to the live settings object, so this assignment replaces what the
    // test has set.
    KPivraSettings::current() = m_defaults;
    // The next row compares its records with a full list, so those of this row must not remain.
    QFile(m_logFile).remove();
    QFile(m_eventFile).remove();
}

QStringList TestNetworkAccessMgr::recordsStartingWith(const QString &tag) const
{
    // The tag is escaped so that its punctuation is matched literally. The caret keeps out records
    // that only mention the tag further along the line.
    return records(m_logFile).filter(QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(tag)));
}

void TestNetworkAccessMgr::httpsIsRefused_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<bool>("alreadyPostponed");
    QTest::addColumn<bool>("expectRefused");

    QTest::newRow("https") << QStringLiteral("https") << false << true;
    QTest::newRow("https in capitals") << QStringLiteral("HTTPS") << false << true;
    // The postponement is started by the test itself here, before the request, and the refusal
    // must leave it as it is.
    QTest::newRow("https while postponed: not restarted") << QStringLiteral("https") << true << true;
    QTest::newRow("http passes") << QStringLiteral("http") << false << false;
}

void TestNetworkAccessMgr::httpsIsRefused()
{
    QFETCH(QString, scheme);
    QFETCH(bool, alreadyPostponed);
    QFETCH(bool, expectRefused);

    newController();
    LogStream::setLogEnabled(true);
    if (alreadyPostponed)
        KPivra::instance()->resetInvalidReqResetElapsed();
    // Starting the postponement writes a record too. Dropping it here makes the count at the end
    // cover the request alone: 0 when the postponement was already running, 1 when the request
    // started it.
    QFile(m_logFile).remove();

    m_server.setContent("/plain.json", "application/json", "{}");
    QUrl url = m_server.url("/plain.json");
    const QString urlText = scheme + url.toString().mid(url.scheme().size());
    url = QUrl(urlText);
    const int requestsBefore = m_server.requests().size();

    KPivraNetworkAccessMgr manager(nullptr, &m_container, nullptr);
    const std::unique_ptr<QNetworkReply> reply = fetch(manager, QNetworkRequest(url));

    // QUrl lower-cases the scheme while parsing, so the row with HTTPS is expected as https in the
    // log and in the event.
    const QString shownUrl = url.toString();
    // The record is written for a passed request too, with false in place of true. The blank at
    // its end is part of the expected text.
    QCOMPARE(recordsStartingWith(QStringLiteral("`anonymous-namespace'::replaceHttpsScheme")),
             QStringList{QStringLiteral("`anonymous-namespace'::replaceHttpsScheme is https:  %1 %2 ")
                             .arg(expectRefused ? QStringLiteral("true") : QStringLiteral("false"), shownUrl)});
    if (!expectRefused) {
        QCOMPARE(reply->readAll(), QByteArray("{}"));
        QCOMPARE(m_server.requests().size(), requestsBefore + 1);
        QCOMPARE(events(m_eventFile), QStringList());
        return;
    }
    // A refused request is turned into one for an empty data: URL. The caller still gets a reply
    // that finishes, with an empty body, and the server sees nothing.
    QCOMPARE(reply->request().url(), QUrl(QStringLiteral("data:")));
    QCOMPARE(reply->readAll(), QByteArray());
    QCOMPARE(m_server.requests().size(), requestsBefore);
    QCOMPARE(events(m_eventFile),
             QStringList{QStringLiteral("ktovi_pivra_httpsrequest pb=1000 url=") + shownUrl});
    // The postponement starts only when none is running.
    QCOMPARE(recordsStartingWith(QStringLiteral("KPivra::resetInvalidReqResetElapsed")).size(),
             alreadyPostponed ? 0 : 1);
    // Holds for both kinds of refused row, whether this request started the postponement or found
    // it running.
    QVERIFY(!KPivra::instance()->canRequest());
}

void TestNetworkAccessMgr::requestHeaders_data()
{
    QTest::addColumn<bool>("withBrowser");
    QTest::addColumn<QVariant>("extraHeader"); // invalid: property absent
    QTest::addColumn<QVariant>("userAgent");   // invalid: property absent
    QTest::addColumn<QStringList>("expectedHeaders"); // "name: value" seen by the server
    QTest::addColumn<bool>("expectUserAgent"); // whether the request keeps a user-agent header

    // Expected wherever a browser is given, unless the browser's extraHeader names cache-control
    // itself.
    const QString fixed = QStringLiteral("cache-control: max-age=900, must-revalidate");
    QTest::newRow("no properties: fixed Cache-Control, the web view's user agent removed")
        << true << QVariant() << QVariant() << QStringList{fixed} << false;
    QTest::newRow("user agent") << true << QVariant() << QVariant(QStringLiteral("Agent/2"))
                                << QStringList{fixed, QStringLiteral("user-agent: Agent/2")} << true;
    // The value is a number in the property and arrives as the text "7".
    QTest::newRow("extra header")
        << true << QVariant(QVariantMap{{QStringLiteral("X-Trace"), 7}}) << QVariant(QStringLiteral("Agent/2"))
        << QStringList{fixed, QStringLiteral("x-trace: 7"), QStringLiteral("user-agent: Agent/2")} << true;
    // No userAgent is set in this row, so the web view's own header is removed although
    // extraHeader is present.
    QTest::newRow("lower-case cache-control wins over the fixed one")
        << true << QVariant(QVariantMap{{QStringLiteral("cache-control"), QStringLiteral("no-store")}}) << QVariant()
        << QStringList{QStringLiteral("cache-control: no-store")} << false;
    // HTTP header names ignore case, so both values aim at the same header and only one can
    // arrive. The userAgent property's lower/1 replaces Capital/1 from extraHeader.
    QTest::newRow("User-Agent loses to user-agent")
        << true << QVariant(QVariantMap{{QStringLiteral("User-Agent"), QStringLiteral("Capital/1")}})
        << QVariant(QStringLiteral("lower/1")) << QStringList{fixed, QStringLiteral("user-agent: lower/1")} << true;
    QTest::newRow("no browser: request unchanged")
        << false << QVariant() << QVariant() << QStringList{QStringLiteral("user-agent: WebView/1")} << true;
}

void TestNetworkAccessMgr::requestHeaders()
{
    QFETCH(bool, withBrowser);
    QFETCH(QVariant, extraHeader);
    QFETCH(QVariant, userAgent);
    QFETCH(QStringList, expectedHeaders);
    QFETCH(bool, expectUserAgent);

    newController();
    m_server.setContent("/headers.json", "application/json", "{}");
    const std::unique_ptr<QObject> browser = browserWith(extraHeader, userAgent);
    KPivraNetworkAccessMgr manager(withBrowser ? browser.get() : nullptr, &m_container, nullptr);
    QNetworkRequest request(m_server.url("/headers.json"));
    request.setRawHeader("User-Agent", "WebView/1"); // as the web view sends it

    const int before = m_server.requests().size();
    const std::unique_ptr<QNetworkReply> reply = fetch(manager, request);
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(m_server.requests().size(), before + 1);
    const HttpFixture::Request seen = m_server.requests().constLast();
    for (const QString &expected : qAsConst(expectedHeaders)) {
        // Splits the name from the value at colon and blank, so an expected value must not contain
        // that pair itself. The comma in "max-age=900, must-revalidate" does no harm.
        const QStringList parts = expected.split(QStringLiteral(": "));
        QCOMPARE(QString::fromUtf8(seen.header(parts.at(0).toUtf8())), parts.at(1));
    }
    // The fixed header belongs to the browser's settings; without a browser the manager must not
    // add it.
    if (!withBrowser)
        QVERIFY(seen.header("cache-control").isNull());
    // The removal is checked on the request and not at the server, because Qt sends a User-Agent
    // of its own when a request has none. At the server one can only tell that "WebView/1" did not
    // arrive.
    QCOMPARE(reply->request().hasRawHeader("user-agent"), expectUserAgent);
    if (!expectUserAgent)
        QVERIFY(seen.header("user-agent") != "WebView/1");
}

void TestNetworkAccessMgr::diskCache_data()
{
    QTest::addColumn<bool>("cacheOn");
    QTest::newRow("cache on") << true;
    QTest::newRow("cache off") << false;
}

void TestNetworkAccessMgr::diskCache()
{
    QFETCH(bool, cacheOn);

    // Written before the manager is made, since the cache is expected to be in place as soon as
    // the constructor returns.
    writeSettings({{QStringLiteral("enableHttpCache"), cacheOn}, {QStringLiteral("maxCacheSize"), 3000000}});
    newController();
    // With max-age=600 the answer stays fresh for ten minutes, so a cache may give it out again
    // without asking the server. Both rows get the same headers; only the setting differs.
    m_server.setContent("/cached.json", "application/json", "{\"n\":1}",
                        {{"Cache-Control", "max-age=600"}, {"Last-Modified", "Mon, 01 Jan 2024 00:00:00 GMT"}});
    KPivraNetworkAccessMgr manager(nullptr, &m_container, nullptr);
    const QString directory = HostDirs::officeData(false) + QStringLiteral("/ktovi/qtcache");

    auto *cache = qobject_cast<QNetworkDiskCache *>(manager.cache());
    QCOMPARE(cache != nullptr, cacheOn);
    QCOMPARE(QDir(directory).exists(), cacheOn);
    if (cacheOn) {
        // QNetworkDiskCache appends a slash to the directory it is given.
        QCOMPARE(cache->cacheDirectory(), directory + QLatin1Char('/'));
        QCOMPARE(cache->maximumCacheSize(), qint64(3000000));
    }

    const int before = m_server.requests().size();
    const QNetworkRequest request(m_server.url("/cached.json"));
    const std::unique_ptr<QNetworkReply> first = fetch(manager, request);
    // Sent only after the first reply has finished, and so after its body could be stored. Two
    // requests at the same time would both go to the server.
    const std::unique_ptr<QNetworkReply> second = fetch(manager, request);
    QCOMPARE(second->readAll(), QByteArray("{\"n\":1}"));
    // Two fetches make one request with the cache, the second being answered from disk, and two
    // requests without it.
    QCOMPARE(m_server.requests().size() - before, cacheOn ? 1 : 2);
    QCOMPARE(second->attribute(QNetworkRequest::SourceIsFromCacheAttribute).toBool(), cacheOn);
    const QVariant loadControl = first->request().attribute(QNetworkRequest::CacheLoadControlAttribute);
    const QVariant saveControl = first->request().attribute(QNetworkRequest::CacheSaveControlAttribute);
    // With the cache off the attributes must be absent altogether, not merely set to other values.
    QCOMPARE(loadControl.isValid(), cacheOn);
    QCOMPARE(saveControl.isValid(), cacheOn);
    if (cacheOn) {
        QCOMPARE(loadControl.toInt(), int(QNetworkRequest::PreferCache));
        QCOMPARE(saveControl.toBool(), true);
    }
}

// Without a cache the manager must go on working and checking: the page is unsigned, and it has to
// be refused just as with a cache.
void TestNetworkAccessMgr::cacheDirectoryCannotBeMade()
{
    newController();
    LogStream::setLogEnabled(true);
    // A file where the cache's parent directory would go.
    QFile blocker(HostDirs::officeData(false) + QStringLiteral("/ktovi"));
    // Opening for writing creates the file. Left empty it is enough, since no directory can be
    // made below a file.
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    KPivraNetworkAccessMgr manager(nullptr, &m_container, nullptr);
    QVERIFY(!manager.cache());
    auto handler = std::make_shared<KPivraRequestHandler>();
    manager.setRequestHandler(handler);
    m_server.setContent("/nocache.html", "text/html", "<p>unsigned</p>");
    const std::unique_ptr<QNetworkReply> reply = fetch(manager, engineRequest(m_server.url("/nocache.html"), KPivraRequestHandler::Check::Page));

    QCOMPARE(reply->error(), QNetworkReply::ContentAccessDenied);
    // The flag after the URL is false as there is no cache to remove the page from. In
    // failedCheckLeavesTheCache() the same record ends in true.
    QCOMPARE(recordsStartingWith(QStringLiteral("KPivraNetworkAccessMgr::onRequestHandlerFinished")),
             QStringList{QStringLiteral("KPivraNetworkAccessMgr::onRequestHandlerFinished %1 false ")
                             .arg(m_server.url("/nocache.html").toString())});
}

void TestNetworkAccessMgr::failedCheckLeavesTheCache_data()
{
    QTest::addColumn<bool>("signedPage");
    // Another reply of the same URL still writing its copy when the check fails.
    QTest::addColumn<bool>("saveInFlight");
    QTest::newRow("signed: stays cached") << true << false;
    QTest::newRow("tampered: removed") << false << false;
    QTest::newRow("tampered, another save of its URL in flight: removed") << false << true;
}

void TestNetworkAccessMgr::failedCheckLeavesTheCache()
{
    QFETCH(bool, signedPage);
    QFETCH(bool, saveInFlight);

    newController();
    LogStream::setLogEnabled(true);
    QByteArray page = testSigner().signContent(pagesignature::BlockStyle::Html, "<p>offer</p>");
    // Changed after signing, so the signature no longer fits the text. Both words have five
    // letters, which leaves the length as it was.
    if (!signedPage)
        page.replace("offer", "other");
    const QByteArray target = signedPage ? "/kept.html" : "/removed.html";
    // max-age makes the page eligible for the cache. Otherwise its absence after a failed check
    // would prove nothing.
    m_server.setContent(target, "text/html", page, {{"Cache-Control", "max-age=600"}});
    const QUrl url = m_server.url(target);

    KPivraNetworkAccessMgr manager(nullptr, &m_container, nullptr);
    auto handler = std::make_shared<KPivraRequestHandler>();
    manager.setRequestHandler(handler);
    if (saveInFlight) {
        QNetworkCacheMetaData meta;
        meta.setUrl(url);
        meta.setSaveToDisk(true);
        // prepare() opens an entry and insert() would complete it. As insert() is never called,
        // the entry stays unfinished, like that of a reply still being saved, and a removal by URL
        // may meet this entry instead of the stored one. prepare() returns null when the metadata
        // has no valid URL or forbids saving, hence the check.
        QVERIFY(manager.cache()->prepare(meta));
    }
    const std::unique_ptr<QNetworkReply> reply = fetch(manager, engineRequest(url, KPivraRequestHandler::Check::Page));

    QCOMPARE(reply->error(), signedPage ? QNetworkReply::NoError : QNetworkReply::ContentAccessDenied);
    QCOMPARE(reply->readAll(), signedPage ? page : QByteArray());
    QVERIFY(manager.cache());
    // metaData() is valid only when the cache holds an entry for the URL, so this asks whether the
    // page is still there.
    QCOMPARE(manager.cache()->metaData(url).isValid(), signedPage);
    const QStringList expectedRecords{
        QStringLiteral("KPivraNetworkAccessMgr::onRequestHandlerFinished %1 true ").arg(url.toString())};
    // Only a failed check writes this record; a page that passes leaves the list empty.
    QCOMPARE(recordsStartingWith(QStringLiteral("KPivraNetworkAccessMgr::onRequestHandlerFinished")),
             signedPage ? QStringList() : expectedRecords);
}

void TestNetworkAccessMgr::redirectKeepsItsCheck_data()
{
    using Check = KPivraRequestHandler::Check;
    QTest::addColumn<Check>("first");    // the check of the redirected request
    QTest::addColumn<QByteArray>("location");
    QTest::addColumn<Check>("next");     // what the request of the target claims to be
    QTest::addColumn<bool>("expectShown");

    // The target is a signed script: a style sheet or script request may take it, a page may not.
    QTest::newRow("page, then asked as a style sheet") << Check::Page << QByteArray("/target") << Check::StyleSheet << false;
    QTest::newRow("page, then asked as a script") << Check::Page << QByteArray("/target") << Check::Resource << false;
    QTest::newRow("style sheet, then asked as a page") << Check::StyleSheet << QByteArray("/target") << Check::Page << false;
    // The counterpart of the refusals: it shows that being reached through a redirect is not in
    // itself a reason to refuse.
    QTest::newRow("style sheet, then as a style sheet") << Check::StyleSheet << QByteArray("/target") << Check::StyleSheet << true;
    // A fragment is not sent to the server, so it must not keep the second request from being
    // matched with the redirect.
    QTest::newRow("location with a fragment") << Check::Page << QByteArray("/target#offer") << Check::StyleSheet << false;
    // ABSOLUTE is replaced in the test by the server's own address.
    QTest::newRow("absolute location") << Check::Page << QByteArray("ABSOLUTE/target") << Check::StyleSheet << false;
}

// The check of a redirect's target is the stricter of its own request's and the redirected one's,
// whatever the web view puts on the second request.
void TestNetworkAccessMgr::redirectKeepsItsCheck()
{
    using Check = KPivraRequestHandler::Check;
    QFETCH(Check, first);
    QFETCH(QByteArray, location);
    QFETCH(Check, next);
    QFETCH(bool, expectShown);

    newController();
    // Turns "ABSOLUTE/target" into a full URL on the server and leaves the relative locations
    // alone.
    location.replace("ABSOLUTE", m_server.url("").toString().toLatin1());
    const QByteArray start = "/start";
    HttpFixture::Answer moved;
    moved.status = 302;
    moved.headers = {{"Location", location}};
    m_server.setAnswer(start, moved);
    const QByteArray signedScript = testSigner().signContent(pagesignature::BlockStyle::Script, "var a = 1;");
    // Type and body are the same in each row, so the outcome depends only on the two checks.
    m_server.setContent("/target", "text/css", signedScript);

    KPivraNetworkAccessMgr manager(nullptr, &m_container, nullptr);
    auto handler = std::make_shared<KPivraRequestHandler>();
    manager.setRequestHandler(handler);
    // The manager does not follow the redirect itself. The reply ends without an error, with an
    // empty body and the target as an attribute, and the test then sends the second request as the
    // web view would.
    const std::unique_ptr<QNetworkReply> hop = fetch(manager, engineRequest(m_server.url(start), first));
    QCOMPARE(hop->error(), QNetworkReply::NoError);
    // A location may be relative. "/target" is completed from the URL of the redirected request,
    // an absolute one stays as it is, and a fragment is kept for the next request.
    const QUrl target = hop->url().resolved(hop->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl());
    QCOMPARE(target.adjusted(QUrl::RemoveFragment), m_server.url("/target"));
    QCOMPARE(hop->readAll(), QByteArray());

    const std::unique_ptr<QNetworkReply> reply = fetch(manager, engineRequest(target, next));
    // For Page and then StyleSheet the check stays Page, which a script's signature block does not
    // meet, so nothing is shown. For StyleSheet twice the script is accepted and arrives complete.
    QCOMPARE(reply->error(), expectShown ? QNetworkReply::NoError : QNetworkReply::ContentAccessDenied);
    QCOMPARE(reply->readAll(), expectShown ? signedScript : QByteArray());
}

void TestNetworkAccessMgr::containerHearsOfReplies()
{
    WebViewContainer container(nullptr);
    KPivraNetworkAccessMgr manager(nullptr, &container, nullptr);
    m_server.setContent("/one.json", "application/json", "1");
    fetch(manager, QNetworkRequest(m_server.url("/one.json")));
    // Nothing was set up under this path; its reply has to be counted like the successful one.
    fetch(manager, QNetworkRequest(m_server.url("/missing.json")));
    QCOMPARE(privateCount(container, "finishedReplies"), 2);

    QNetworkReply *reply = manager.get(QNetworkRequest(m_server.url("/one.json")));
    // Emitted by hand because the server speaks plain HTTP and causes no such errors. The
    // container counts errors, not signals: one signal with two errors gives 2.
    emit manager.sslErrors(reply, {QSslError(QSslError::CertificateExpired), QSslError(QSslError::HostNameMismatch)});
    QCOMPARE(privateCount(container, "sslErrors"), 2);
}

void TestNetworkAccessMgr::earlyPage_data()
{
    using Check = KPivraRequestHandler::Check;
    QTest::addColumn<QByteArray>("asked");
    QTest::addColumn<Check>("check");
    QTest::addColumn<QString>("browserAgent");
    QTest::addColumn<bool>("takenOver");
    QTest::addColumn<bool>("shown");

    // The first row matches in everything. Each of the others changes one thing, the URL, the
    // check or the user agent, and that alone must prevent the takeover.
    QTest::newRow("the page as fetched") << QByteArray("/early.html") << Check::Page << "agent" << true << true;
    QTest::newRow("another page") << QByteArray("/other.html") << Check::Page << "agent" << false << true;
    // Checked as the script it is asked for, which a page's signature block is not.
    QTest::newRow("the URL as a script") << QByteArray("/early.html") << Check::Resource << "agent" << false << false;
    QTest::newRow("other headers") << QByteArray("/early.html") << Check::Page << "another agent" << false << true;
}

// The page's request goes out before the web view asks. Its body is checked only once the web
// view's first request has taken it over, which it does only when that asks for the same URL as
// a page with the same headers; otherwise that request goes out as usual and the early reply
// is dropped.
void TestNetworkAccessMgr::earlyPage()
{
    QFETCH(QByteArray, asked);
    QFETCH(KPivraRequestHandler::Check, check);
    QFETCH(QString, browserAgent);
    QFETCH(bool, takenOver);
    QFETCH(bool, shown);

    newController();
    // Both paths serve the same bytes, so the body cannot tell which request was answered. The
    // verdict's URL and the server's list do that.
    const QByteArray page = testSigner().signContent(pagesignature::BlockStyle::Html, "<p>early</p>");
    m_server.setContent("/early.html", "text/html", page);
    m_server.setContent("/other.html", "text/html", page);
    const int requestsBefore = m_server.requests().size();
    // Made before the browser and its container, as a pop-up makes it.
    KPivraNetworkAccessMgr manager(nullptr, nullptr, nullptr);
    WebViewContainer container(nullptr);
    auto handler = std::make_shared<KPivraRequestHandler>();
    manager.setRequestHandler(handler);
    // Each signal carries the result of a check first and the checked URL second.
    QSignalSpy verdicts(handler.get(), &KPivraRequestHandler::finished);

    manager.fetchPageEarly(m_server.url("/early.html"), {{QStringLiteral("X-Extra"), QStringLiteral("1")}},
                           QStringLiteral("agent"));
    const QList<QNetworkReply *> early = manager.findChildren<QNetworkReply *>();
    QCOMPARE(early.size(), 2); // the held reply and the network reply inside it
    // The order of the two children is not relied on: the held reply is the one directly below the
    // manager, so the other is the network reply.
    QNetworkReply *network = early.at(0)->parent() == &manager ? early.at(1) : early.at(0);
    // No event loop runs between this test and the making of the spy, so the finish cannot slip
    // through between them.
    if (!network->isFinished())
        QVERIFY(QSignalSpy(network, &QNetworkReply::finished).wait(10000));
    // All there, and nothing of it checked before the web view asks.
    QCOMPARE(verdicts.size(), 0);
    QCOMPARE(handler->pendingCount(), 0);

    const auto browser = browserWith(QVariantMap{{QStringLiteral("X-Extra"), QStringLiteral("1")}}, browserAgent);
    // Has to come before the fetch: the headers compared with those of the early request are taken
    // from this browser.
    manager.setBrowser(browser.get(), &container);
    const std::unique_ptr<QNetworkReply> reply = fetch(manager, engineRequest(m_server.url(asked), check));
    QCOMPARE(reply->error(), shown ? QNetworkReply::NoError : QNetworkReply::ContentAccessDenied);
    QCOMPARE(reply->readAll(), shown ? page : QByteArray());
    // One verdict in each row: an early reply that is dropped is never checked, so the verdict
    // belongs to the URL the web view asked for.
    QCOMPARE(verdicts.size(), 1);
    QCOMPARE(verdicts.at(0).at(0).toBool(), shown);
    QCOMPARE(verdicts.at(0).at(1).toUrl(), m_server.url(asked));

    // (Requests of earlier tests may still come in.)
    QList<HttpFixture::Request> requests;
    for (const HttpFixture::Request &request : m_server.requests().mid(requestsBefore)) {
        if (request.target == "/early.html" || request.target == "/other.html")
            requests.append(request);
    }
    // When the early request is taken over, the first and the last entry are the same request and
    // must meet both groups of comparisons below. Otherwise the last is the web view's own, for
    // instance with "another agent".
    QCOMPARE(requests.size(), takenOver ? 1 : 2);
    QCOMPARE(requests.first().target, QByteArray("/early.html"));
    QCOMPARE(requests.first().header("user-agent"), QByteArray("agent"));
    QCOMPARE(requests.first().header("x-extra"), QByteArray("1"));
    QCOMPARE(requests.last().target, asked);
    QCOMPARE(requests.last().header("user-agent"), browserAgent.toUtf8());
    // The early reply is gone when it was not taken over.
    QCOMPARE(manager.findChildren<KPivraHeldReply *>().size(), 1);
    // The container, named after the early request, hears of the reply that the web view got.
    QCOMPARE(privateCount(container, "finishedReplies"), 1);
}

KPIVRA_SHELL_TEST_MAIN(TestNetworkAccessMgr)
#include "tst_networkaccessmgr.moc"
