#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <set>

class QNetworkReply;

// Decides which finished replies of a pop-up's page carry code that must be signed, checks
// their bodies on the host's task scheduler, counts the checks in flight and reports every
// verdict. Shared by a dialog and its network access manager; GUI thread only.
class KPivraRequestHandler : public QObject
{
    Q_OBJECT
public:
    KPivraRequestHandler();
    ~KPivraRequestHandler() override;

    // Starts the check of a finished reply's body when the reply is a page or a script (by its
    // path, or for a fetched reply by its declared type); anything else passes at once.
    virtual void verifyReply(QNetworkReply *reply, const QByteArray &body);
    // Checks started and not yet reported.
    int pendingCount() const;

signals:
    // The verdict on one reply handed to verifyReply(), unless that reply is gone by then;
    // emitted right before finished().
    void replyVerified(QNetworkReply *reply, bool bOk);
    void finished(bool bOk, const QUrl &url, const QString &extraInfo);

private:
    void onVerified(QNetworkReply *reply, bool bOk, const QUrl &url, const QString &extraInfo);

    std::multiset<QUrl> m_pendingUrls;
};
