#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <set>

class QNetworkReply;
class QNetworkRequest;

// Checks every finished reply of a pop-up's page (a small body on the spot, a large one on the
// host's task scheduler), counts the checks in flight and reports every verdict. A page must be
// signed; it then declares the pins of what it loads (pagepins.h). Any other reply passes only
// when its URL is pinned by the current page and its body has the pinned digest, or, when its
// URL is not pinned, when it carries a valid script signature (or is empty and not a style
// sheet: it then holds nothing to show or run). Shared by a dialog and its network access
// manager; GUI thread only.
class KPivraRequestHandler : public QObject
{
    Q_OBJECT
public:
    // What a response must pass before the web view gets it, from the least to the most strict.
    enum class Check { Resource, StyleSheet, Page };

    // The check that a request's response needs, told by what the web view will do with it:
    // frame documents and XSLT style sheets are pages, CSS style sheets are style sheets, and
    // every other request (scripts, XMLHttpRequest, images, fonts cannot be told apart) is a
    // resource.
    static Check checkFor(const QNetworkRequest &request);
    // The Accept header of the engine's document requests, which checkFor() takes for a page.
    static QByteArray documentAcceptHeader();

    KPivraRequestHandler();
    ~KPivraRequestHandler() override;

    static constexpr int checkedInPlaceLimit = 64 * 1024;

    // Starts the check of a finished reply's body against `check`; a body of up to
    // checkedInPlaceLimit bytes is checked, and its verdict reported, before this returns. A
    // pinned reply is decided by its digest at once; so is one that a pinned URL redirected to
    // (`redirects`, the URLs that led to the reply), whose pin it must match: a redirect does
    // not unbind a pin. A main-frame page that passes makes its pins the current ones; an XSLT
    // style sheet that passes adds its pins to them.
    virtual void verifyReply(QNetworkReply *reply, const QByteArray &body, Check check,
                             const QList<QUrl> &redirects = {});
    // Fails a reply whose body cannot be checked: its fetch failed, it was refused, or it
    // redirected outside http. url is what the page asked for.
    void rejectReply(QNetworkReply *reply, const QUrl &url, const QString &reason);
    // Checks started and not yet reported.
    int pendingCount() const;

signals:
    // The verdict on one reply handed to verifyReply() or rejectReply(), unless that reply is
    // gone by then; emitted right before finished().
    void replyVerified(QNetworkReply *reply, bool bOk);
    void finished(bool bOk, const QUrl &url, const QString &extraInfo);
    // The verdict of a page check (Check::Page), emitted right before finished(): only such a
    // verdict tells that a document is a checked page.
    void pageVerdict(bool bOk, const QUrl &url);

private:
    void onVerified(QNetworkReply *reply, Check check, bool bOk, const QUrl &url, const QString &extraInfo,
                    const QString &reason);
    void takePins(const QNetworkRequest &request, const QByteArray &body);

    std::multiset<QUrl> m_pendingUrls;
    // The current page's pins: the digests each URL (without fragment) may have.
    QHash<QUrl, QSet<QByteArray>> m_pins;
};
