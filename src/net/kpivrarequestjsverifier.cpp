/*
 * Hands the body to the shared verifyFetchedContent(), choosing the Script signature block style
 * and this verifier's log tag.
 */
#include "net/kpivrarequestjsverifier.h"

#include "base/logtags.h"
#include "net/contentverification.h"

bool KPivraRequestJsVerifier::verify(const QByteArray &body, QString &extraInfo)
{
    return verifyFetchedContent(pagesignature::BlockStyle::Script, body, extraInfo,
                                logtags::kpivraRequestJsVerifier::verify);
}
