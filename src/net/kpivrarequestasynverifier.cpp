#include "net/kpivrarequestasynverifier.h"

#include "net/kpivrarequesthtmlverifier.h"
#include "net/kpivrarequestjsverifier.h"

#include <memory>

KPivraRequestAsynVerifier::KPivraRequestAsynVerifier(const QUrl &url, const QByteArray &body,
                                                     Verifier verifier)
    : m_url(url)
    , m_body(body)
    , m_verifier(verifier)
{
}

QString KPivraRequestAsynVerifier::rejectionReason(const QString &extraInfo)
{
    // The verifiers tell only the block's absence apart in their explanation; every other
    // failure carries the digest and the signature text.
    // TODO: take the reason from the signature verdict once the verifiers report it.
    if (extraInfo == QLatin1String("sign pos not find"))
        return QStringLiteral("no signature block");
    return QStringLiteral("signature does not match");
}

void KPivraRequestAsynVerifier::run()
{
    std::unique_ptr<IKOrvelRequestVerifier> verifier;
    if (m_verifier == Verifier::Js)
        verifier = std::make_unique<KPivraRequestJsVerifier>();
    else
        verifier = std::make_unique<KPivraRequestHtmlVerifier>();
    QString extraInfo;
    const bool ok = verifier->verify(m_body, extraInfo);
    emit verified(ok, m_url, extraInfo);
}
