#pragma once

#include "net/kpivrarequesthandler.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QUrl>
#include <QVariant>

#include <memory>

class KPivraHeldReply;
class QNetworkDiskCache;
class QSslError;
class WebViewContainer;

// The network access of one Qt WebKit pop-up page. It refuses https (answering from an empty
// "data:" URL), adds the browser's extra headers, its user agent and a fixed Cache-Control,
// prefers its own disk cache under the office data directory, and tells the host's web view
// container about finished replies and SSL errors.
//
// With a request handler every reply reaches the page held back (KPivraHeldReply): once it has
// finished, its body goes to the handler with the check that its request needs, and the page
// gets the bytes only when they have passed. The check is decided once, from the request, and a
// redirect hands it on to the request of its target, the stricter of the two winning: so a chain
// never loses its first request's check, whatever the engine sends for the next hop. A
// redirect's own body never reaches the page. A reply that fails ends for the page as
// ContentAccessDenied without content, and its URL and those of the redirects that led to it
// leave the disk cache so that they are fetched anew next time. The manager's finished() and the
// host hear of a held reply when the page does. Without a handler replies go to the page as the
// network delivers them, unchecked.
//
// The page's own request can go out before the web view exists (fetchPageEarly()): the web
// view's first request, if it asks for that URL as a document with the same headers and cache
// control, takes that reply over, and only then is its body checked, exactly as if the web view
// had made it. Any other first request drops the early reply and goes out as usual.
class KPivraNetworkAccessMgr : public QNetworkAccessManager
{
    Q_OBJECT
public:
    // browser carries the properties "extraHeader" and "userAgent"; neither it nor container is
    // owned. Both may be null and be given later with setBrowser().
    KPivraNetworkAccessMgr(QObject *browser, WebViewContainer *container, QObject *parent);
    ~KPivraNetworkAccessMgr() override;

    // A null handler is ignored; otherwise it replaces the previous one: replies held back
    // from now on go to it, and those that the previous one is still checking fail.
    void setRequestHandler(const std::shared_ptr<KPivraRequestHandler> &handler);
    // For a manager made before its browser.
    void setBrowser(QObject *browser, WebViewContainer *container);
    // Requests the http URL `url` as a main-frame document now, with the headers that a browser
    // whose properties are `extraHeaders` and `userAgent` gets, held back as every reply is
    // (without a request handler nothing is fetched early). Only before the first request.
    void fetchPageEarly(const QUrl &url, const QVariantMap &extraHeaders, const QString &userAgent);

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request,
                                 QIODevice *outgoingData) override;

private slots:
    void onFinished();
    void onHttpResponseFinished(QNetworkReply *reply);
    void onSSLErrorHandler(QNetworkReply *reply, const QList<QSslError> &errors);
    void onRequestHandlerFinished(bool bOk, const QUrl &url, const QString &extraInfo);
    void onReplyVerified(QNetworkReply *reply, bool bOk);

private:
    // What the manager knows of a held reply beyond the reply itself.
    struct Chain
    {
        KPivraRequestHandler::Check check = KPivraRequestHandler::Check::Resource;
        QList<QUrl> redirects; // the URLs that redirected to this request, first one first
        QUrl requested;        // what the page asked for (an https URL before it was refused)
        bool httpsRefused = false;
    };

    static QMap<QString, QVariant> buildRequestHeaders(const QVariantMap &extraHeaders, const QString &userAgent);
    // The request as it goes out: with the cache's attributes and `headers`.
    QNetworkRequest prepared(const QNetworkRequest &request, const QMap<QString, QVariant> &headers) const;
    QNetworkReply *heldRequest(Operation op, const QNetworkRequest &request, const QNetworkRequest &prepared,
                               QIODevice *outgoingData);
    KPivraHeldReply *takeEarlyPage(Operation op, const QNetworkRequest &request, const QNetworkRequest &prepared,
                                   QIODevice *outgoingData);
    void watchBody(KPivraHeldReply *held);
    void onHeldMetaDataChanged(KPivraHeldReply *held);
    void removeFromCache(const QUrl &url);

    QHash<const QNetworkReply *, Chain> m_chains;
    // Redirect targets that the web view has yet to ask for, with the chain that led there.
    QHash<QUrl, Chain> m_redirectTargets;

    // The container's private object, taken once: the container may be half destroyed when
    // the last replies of its page end.
    QPointer<QObject> m_hostReceiver;
    QPointer<QObject> m_browser;
    std::shared_ptr<KPivraRequestHandler> m_requestHandler;
    QNetworkDiskCache *m_diskCache = nullptr;
    // The page fetched before the web view asked, until its first request; it is not checked
    // before the web view takes it over.
    QPointer<KPivraHeldReply> m_earlyPage;
    bool m_requested = false;
};
