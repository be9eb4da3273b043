#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <set>

class QNetworkReply;
class QNetworkRequest;

// Checks the finished replies of a pop-up's page that carry code which must be signed (a small
// body on the spot, a large one on the host's task scheduler), counts the checks in flight and
// reports every verdict. Shared by a dialog and its network access manager; GUI thread only.
class KPivraRequestHandler : public QObject
{
    Q_OBJECT
public:
    // What a response must pass before the web view gets it, from the least to the most strict.
    enum class Check { Passive, Script, Page };

    // The check that a request's response needs, told by what the web view will do with it:
    // frame documents and XSLT style sheets are pages, style sheets are passive, and every other
    // request (scripts, XMLHttpRequest, images, fonts cannot be told apart) is a script.
    static Check checkFor(const QNetworkRequest &request);
    // The Accept header of the engine's document requests, which checkFor() takes for a page.
    static QByteArray documentAcceptHeader();

    KPivraRequestHandler();
    ~KPivraRequestHandler() override;

    // Up to this size a body is checked on the spot: a digest of it and one signature take less
    // (about 0.2 ms) than the trip to a waiting thread of the host's pool and back, which the
    // page would wait for. A larger body is checked on the pool, so that the GUI thread stays
    // free.
    static constexpr int checkedInPlaceLimit = 64 * 1024;

    // Starts the check of a finished reply's body against `check`; a body of up to
    // checkedInPlaceLimit bytes is checked, and its verdict reported, before this returns. A
    // passive reply, and a script whose body is a PNG image (it cannot run as a script), pass
    // at once.
    virtual void verifyReply(QNetworkReply *reply, const QByteArray &body, Check check);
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

    std::multiset<QUrl> m_pendingUrls;
};
