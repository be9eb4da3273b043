#include "net/kpivrarequestasynverifier.h"

#include "buildsettings.h"
#include "net/kpivrarequesthtmlverifier.h"
#include "net/kpivrarequestjsverifier.h"
#include "net/pagesignature.h"
#include "net/unsignedcontent.h"

#include <memory>

namespace {

// Wraps the array without copying it; the - 1 leaves out its last byte.
QByteArray publicKey()
{
    return QByteArray::fromRawData(buildsettings::pagePublicKey, int(sizeof(buildsettings::pagePublicKey)) - 1);
}

} // namespace

KPivraRequestAsynVerifier::KPivraRequestAsynVerifier(const QUrl &url, const QByteArray &body,
                                                     Verifier verifier)
    : m_url(url)
    , m_body(body)
    , m_verifier(verifier)
{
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
    // The verifiers explain a failure only with the digest and the signature text: the reason
    // comes from a second look at the rejected body.
    QString reason;
    if (!ok) {
        const auto style = m_verifier == Verifier::Js ? pagesignature::BlockStyle::Script
                                                      : pagesignature::BlockStyle::Html;
        const pagesignature::Reason failure = pagesignature::checkBody(style, m_body, publicKey()).reason;
        // What a page loads as a script may be a font, an image or data: say which.
        reason = m_verifier == Verifier::Js ? unsignedcontent::reason(m_body, failure)
                                            : pagesignature::reasonText(failure);
    }
    emit verified(ok, m_url, extraInfo, reason);
}
