#include "net/kpivranetworkaccessmgr.h"

#include "base/kpivrasession.h"
#include "base/logstream.h"
#include "base/logtags.h"
#include "host/hostdirs.h"
#include "host/webviewcontainer.h"
#include "net/kpivraheldreply.h"
#include "net/kpivrarequesthandler.h"

#include <QDir>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QSslError>

#include <algorithm>
#include <utility>

namespace {

// Without a controller the plug-in's settings count as off.
bool httpCacheEnabled()
{
    return KPivraSession::current() && KPivraSession::enableHttpCache();
}

// The disk cache's directory, office data + "/ktovi/qtcache", made one level at a time;
// empty when it cannot be made.
QString cacheDirectory()
{
    const QString base = HostDirs::officeData(false) + QStringLiteral("/ktovi");
    if (!QDir(base).exists())
        QDir().mkdir(base);
    const QString path = base + QStringLiteral("/qtcache");
    if (!QDir(path).exists())
        QDir().mkdir(path);
    return QDir(path).exists() ? path : QString();
}

// Pop-up pages are fetched over plain HTTP only: an https request is answered from an empty
// "data:" URL, reported, and may postpone new pop-up requests.
QNetworkRequest replaceHttpsScheme(const QNetworkRequest &request)
{
    QNetworkRequest copy(request);
    const QUrl url = request.url();
    const bool isHttps = url.scheme().toLower() == QLatin1String("https");
    KPIVRA_LOG(logtags::anonymousNamespace::replaceHttpsScheme) << "is https: " << isHttps << url.toString();
    if (!isHttps)
        return copy;

    copy.setUrl(QUrl(QStringLiteral("data:")));
    KPivraSession::postSampledEventIfRunning(QStringLiteral("ktovi_pivra_httpsrequest"),
                                             {{QStringLiteral("url"), url.toString()}});
    KPivraSession::postponeNewRequests();
    return copy;
}

// A request's headers by name, whatever their order and the case of their names.
QMap<QByteArray, QByteArray> headersOf(const QNetworkRequest &request)
{
    QMap<QByteArray, QByteArray> headers;
    const QList<QByteArray> names = request.rawHeaderList();
    for (const QByteArray &name : names)
        headers.insert(name.toLower(), request.rawHeader(name));
    return headers;
}

} // namespace

KPivraNetworkAccessMgr::KPivraNetworkAccessMgr(QObject *browser, WebViewContainer *container,
                                               QObject *parent)
    : QNetworkAccessManager(parent)
{
    setBrowser(browser, container);
    connect(this, &QNetworkAccessManager::finished, this, &KPivraNetworkAccessMgr::onHttpResponseFinished);
    connect(this, &QNetworkAccessManager::sslErrors, this, &KPivraNetworkAccessMgr::onSSLErrorHandler);

    if (httpCacheEnabled()) {
        m_diskCache = new QNetworkDiskCache(this);
        const QString directory = cacheDirectory();
        if (!directory.isEmpty()) {
            m_diskCache->setCacheDirectory(directory);
            m_diskCache->setMaximumCacheSize(static_cast<qint64>(KPivraSession::maxCacheSize()));
            setCache(m_diskCache);
        }
    }
}

KPivraNetworkAccessMgr::~KPivraNetworkAccessMgr()
{
    // Before the base class deletes every reply below this manager, network replies inside
    // held ones included.
    qDeleteAll(findChildren<KPivraHeldReply *>(QString(), Qt::FindDirectChildrenOnly));
}

void KPivraNetworkAccessMgr::setRequestHandler(const std::shared_ptr<KPivraRequestHandler> &handler)
{
    if (!handler)
        return;
    if (m_requestHandler && m_requestHandler != handler) {
        m_requestHandler->disconnect(this);
        // The previous handler's verdicts no longer arrive: what it is checking fails.
        const QList<KPivraHeldReply *> held = findChildren<KPivraHeldReply *>(QString(), Qt::FindDirectChildrenOnly);
        for (KPivraHeldReply *reply : held)
            reply->reject();
    }
    m_requestHandler = handler;
    connect(handler.get(), &KPivraRequestHandler::finished, this,
            &KPivraNetworkAccessMgr::onRequestHandlerFinished, Qt::UniqueConnection);
    connect(handler.get(), &KPivraRequestHandler::replyVerified, this,
            &KPivraNetworkAccessMgr::onReplyVerified, Qt::UniqueConnection);
}

void KPivraNetworkAccessMgr::setBrowser(QObject *browser, WebViewContainer *container)
{
    m_browser = browser;
    m_hostReceiver = container ? container->getPrivateObject() : nullptr;
}

void KPivraNetworkAccessMgr::fetchPageEarly(const QUrl &url, const QVariantMap &extraHeaders,
                                            const QString &userAgent)
{
    if (!m_requestHandler || m_requested || m_earlyPage || url.scheme() != QLatin1String("http"))
        return;
    QNetworkRequest request(url);
    request.setRawHeader("Accept", KPivraRequestHandler::documentAcceptHeader());
    const QNetworkRequest copy = prepared(request, buildRequestHeaders(extraHeaders, userAgent));
    m_earlyPage = qobject_cast<KPivraHeldReply *>(heldRequest(GetOperation, request, copy, nullptr));
}

QNetworkReply *KPivraNetworkAccessMgr::createRequest(Operation op, const QNetworkRequest &request,
                                                     QIODevice *outgoingData)
{
    const QNetworkRequest copy =
        prepared(replaceHttpsScheme(request),
                 m_browser ? buildRequestHeaders(m_browser->property("extraHeader").toMap(),
                                                 m_browser->property("userAgent").toString())
                           : QMap<QString, QVariant>());
    if (!std::exchange(m_requested, true) && m_earlyPage) {
        if (KPivraHeldReply *held = takeEarlyPage(op, request, copy, outgoingData))
            return held;
    }
    QNetworkReply *reply = heldRequest(op, request, copy, outgoingData);
    if (auto *held = qobject_cast<KPivraHeldReply *>(reply))
        watchBody(held);
    return reply;
}

// The early page, when the web view's first request asks for just what it asked for; dropped
// otherwise.
KPivraHeldReply *KPivraNetworkAccessMgr::takeEarlyPage(Operation op, const QNetworkRequest &request,
                                                       const QNetworkRequest &prepared, QIODevice *outgoingData)
{
    KPivraHeldReply *early = std::exchange(m_earlyPage, nullptr);
    const QNetworkRequest &fetched = early->request();
    const bool same = op == GetOperation && !outgoingData
                      && KPivraRequestHandler::checkFor(request) == KPivraRequestHandler::Check::Page
                      && prepared.url() == fetched.url() && headersOf(prepared) == headersOf(fetched)
                      && prepared.attribute(QNetworkRequest::CacheLoadControlAttribute)
                             == fetched.attribute(QNetworkRequest::CacheLoadControlAttribute)
                      && prepared.attribute(QNetworkRequest::CacheSaveControlAttribute)
                             == fetched.attribute(QNetworkRequest::CacheSaveControlAttribute);
    if (!same) {
        early->abort();
        delete early;
        return nullptr;
    }
    // From now on it is the web view's reply: announced from the event loop, after the web view
    // has connected to it, and checked once its body is there.
    early->adoptRequest(request);
    watchBody(early);
    if (early->bodyComplete()) {
        QMetaObject::invokeMethod(
            this,
            [early = QPointer<KPivraHeldReply>(early)] {
                // Not if the web view has aborted it meanwhile.
                if (early && early->bodyComplete())
                    emit early->bodyReceived();
            },
            Qt::QueuedConnection);
    }
    return early;
}

QNetworkRequest KPivraNetworkAccessMgr::prepared(const QNetworkRequest &request,
                                                 const QMap<QString, QVariant> &headers) const
{
    QNetworkRequest copy(request);
    if (httpCacheEnabled()) {
        copy.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferCache);
        copy.setAttribute(QNetworkRequest::CacheSaveControlAttribute, true);
    }
    // In key order: of two names that differ only in case the later one wins, and a null
    // value removes the header.
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        copy.setRawHeader(it.key().toUtf8(), it.value().toString().toUtf8());
    return copy;
}

// `request` as the page made it, `prepared` as it goes out.
QNetworkReply *KPivraNetworkAccessMgr::heldRequest(Operation op, const QNetworkRequest &request,
                                                   const QNetworkRequest &prepared, QIODevice *outgoingData)
{
    QNetworkReply *reply = QNetworkAccessManager::createRequest(op, prepared, outgoingData);
    if (!m_requestHandler)
        return reply;

    Chain chain = m_redirectTargets.take(request.url().adjusted(QUrl::RemoveFragment));
    chain.check = std::max(chain.check, KPivraRequestHandler::checkFor(request));
    chain.requested = request.url();
    chain.httpsRefused = prepared.url() != request.url();
    auto *held = new KPivraHeldReply(reply, this);
    m_chains.insert(held, chain);
    connect(held, &QObject::destroyed, this, [this, held] { m_chains.remove(held); });
    connect(held, &QNetworkReply::metaDataChanged, this, [this, held] { onHeldMetaDataChanged(held); });
    return held;
}

void KPivraNetworkAccessMgr::watchBody(KPivraHeldReply *held)
{
    connect(held, &KPivraHeldReply::bodyReceived, this, &KPivraNetworkAccessMgr::onFinished);
}

QMap<QString, QVariant> KPivraNetworkAccessMgr::buildRequestHeaders(const QVariantMap &extraHeaders,
                                                                   const QString &userAgent)
{
    QMap<QString, QVariant> headers = extraHeaders;
    headers.insert(QStringLiteral("user-agent"), userAgent);
    headers.insert(QStringLiteral("Cache-Control"), QStringLiteral("max-age=900, must-revalidate"));
    return headers;
}

// The web view may follow a redirect as soon as it sees it: the target's check is noted before.
void KPivraNetworkAccessMgr::onHeldMetaDataChanged(KPivraHeldReply *held)
{
    const QUrl target = held->redirectTarget().adjusted(QUrl::RemoveFragment);
    if (target.isEmpty() || !held->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid())
        return;
    Chain next = m_chains.value(held);
    next.redirects.append(held->request().url());
    const auto known = m_redirectTargets.constFind(target);
    if (known != m_redirectTargets.cend())
        next.check = std::max(next.check, known->check);
    m_redirectTargets.insert(target, next);
}

void KPivraNetworkAccessMgr::onFinished()
{
    auto *held = qobject_cast<KPivraHeldReply *>(sender());
    if (!held)
        return;
    const Chain chain = m_chains.value(held);
    if (!held->redirectTarget().isEmpty()) {
        // A redirect passes on without its body, unless it leaves http: the web view would load
        // its target without the manager.
        if (held->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid())
            held->release();
        else
            m_requestHandler->rejectReply(held, chain.requested, QStringLiteral("redirect outside http"));
        return;
    }
    const QByteArray body = held->heldBody();
    if (chain.httpsRefused) {
        m_requestHandler->rejectReply(held, chain.requested, QStringLiteral("https refused"));
        return;
    }
    // A document that did not come has nothing to show. Any other reply is decided by its pin,
    // its signature or its being empty, as it came.
    if (chain.check == KPivraRequestHandler::Check::Page && body.isEmpty()
        && held->networkError() != QNetworkReply::NoError) {
        m_requestHandler->rejectReply(held, chain.requested, QStringLiteral("fetch failed"));
        return;
    }
    m_requestHandler->verifyReply(held, body, chain.check, chain.redirects);
}

void KPivraNetworkAccessMgr::onHttpResponseFinished(QNetworkReply *reply)
{
    if (m_hostReceiver)
        QMetaObject::invokeMethod(m_hostReceiver, "onHttpResponseFinished", Qt::AutoConnection,
                                  Q_ARG(QNetworkReply *, reply));
}

void KPivraNetworkAccessMgr::onSSLErrorHandler(QNetworkReply *reply, const QList<QSslError> &errors)
{
    if (m_hostReceiver)
        QMetaObject::invokeMethod(m_hostReceiver, "onHttpResponseFinished", Qt::AutoConnection,
                                  Q_ARG(QNetworkReply *, reply), Q_ARG(QList<QSslError>, errors));
}

void KPivraNetworkAccessMgr::onRequestHandlerFinished(bool bOk, const QUrl &url, const QString &)
{
    if (!bOk)
        removeFromCache(url);
}

void KPivraNetworkAccessMgr::onReplyVerified(QNetworkReply *reply, bool bOk)
{
    auto *held = qobject_cast<KPivraHeldReply *>(reply);
    if (!held || held->parent() != this)
        return;
    if (bOk) {
        held->release();
        return;
    }
    // The rejected URL itself leaves the cache with the handler's finished().
    const QList<QUrl> redirects = m_chains.value(held).redirects;
    for (const QUrl &url : redirects)
        removeFromCache(url);
    held->reject();
}

void KPivraNetworkAccessMgr::removeFromCache(const QUrl &url)
{
    if (!m_diskCache)
        return;
    // remove() takes one thing of the URL per call: a save of it still being written (by
    // another reply of it in flight) first, the stored entry only once no such save is left.
    bool removed = false;
    while (m_diskCache->remove(url))
        removed = true;
    LogStream(logtags::kpivraNetworkAccessMgr::onRequestHandlerFinished) << url.toString() << removed;
}
