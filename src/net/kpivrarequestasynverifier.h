#pragma once

#include "host/hostasynctask.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

// The signature check of one fetched page or script, run once on the host's task scheduler. It
// works only on its own copies and reports through verified(), which reaches a receiver on the
// GUI thread queued.
class KPivraRequestAsynVerifier : public QObject, public HostAsyncTask
{
    Q_OBJECT
public:
    enum class Verifier { Html, Js };

    KPivraRequestAsynVerifier(const QUrl &url, const QByteArray &body, Verifier verifier);

    // Why a check that reported extraInfo failed, as the host log gives it.
    static QString rejectionReason(const QString &extraInfo);

    void run() override;

signals:
    void verified(bool bOk, const QUrl &url, const QString &extraInfo);

private:
    const QUrl m_url;
    const QByteArray m_body;
    const Verifier m_verifier;
};
