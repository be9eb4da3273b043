#pragma once

#include "host/hostasynctask.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

// The signature check of one fetched page or script, run once, on the host's task scheduler or
// in place. It works only on its own copies and reports through verified(), which reaches a
// receiver on the GUI thread queued when it runs on the scheduler.
class KPivraRequestAsynVerifier : public QObject, public HostAsyncTask
{
    Q_OBJECT
public:
    enum class Verifier { Html, Js };

    KPivraRequestAsynVerifier(const QUrl &url, const QByteArray &body, Verifier verifier);

    void run() override;

signals:
    // reason: why the body failed, as the host log gives it; empty when it passed.
    void verified(bool bOk, const QUrl &url, const QString &extraInfo, const QString &reason);

private:
    const QUrl m_url;
    const QByteArray m_body;
    const Verifier m_verifier;
};
