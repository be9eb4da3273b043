#pragma once

#include <QList>
#include <QMap>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QVariant>

#include <memory>

class KPivraRequestHandler;
class QNetworkDiskCache;
class QSslError;
class WebViewContainer;

// The network access of one Qt WebKit pop-up page. It refuses https (answering from an empty
// "data:" URL), adds the browser's extra headers, its user agent and a fixed Cache-Control,
// prefers its own disk cache under the office data directory, and tells the host's web view
// container about finished replies and SSL errors.
//
// With a request handler every reply reaches the page held back (KPivraHeldReply): once it has
// finished, its body goes to the handler, and the page gets the bytes only when they have
// passed. A reply that fails ends for the page as ContentAccessDenied without content, and its
// URL leaves the disk cache so that it is fetched anew next time. The manager's finished() and
// the host hear of a held reply when the page does. Without a handler replies go to the page as
// the network delivers them, unchecked.
class KPivraNetworkAccessMgr : public QNetworkAccessManager
{
    Q_OBJECT
public:
    // browser carries the properties "extraHeader" and "userAgent"; neither it nor container is
    // owned.
    KPivraNetworkAccessMgr(QObject *browser, WebViewContainer *container, QObject *parent);
    ~KPivraNetworkAccessMgr() override;

    // A null handler is ignored; otherwise it replaces the previous one: replies held back
    // from now on go to it, and those that the previous one is still checking fail.
    void setRequestHandler(const std::shared_ptr<KPivraRequestHandler> &handler);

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
    QMap<QString, QVariant> buildRequestHeaders() const;

    // The container's private object, taken once: the container may be half destroyed when
    // the last replies of its page end.
    QPointer<QObject> m_hostReceiver;
    QPointer<QObject> m_browser;
    std::shared_ptr<KPivraRequestHandler> m_requestHandler;
    QNetworkDiskCache *m_diskCache = nullptr;
};
