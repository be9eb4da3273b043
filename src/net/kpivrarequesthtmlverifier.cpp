/*
 * Hands the body to the shared verifyFetchedContent(), choosing the Html signature block style and
 * this verifier's log tag.
 */
#include "net/kpivrarequesthtmlverifier.h"

#include "base/logtags.h"
#include "net/contentverification.h"

bool KPivraRequestHtmlVerifier::verify(const QByteArray &body, QString &extraInfo)
{
    return verifyFetchedContent(pagesignature::BlockStyle::Html, body, extraInfo,
                                logtags::kpivraRequestHtmlVerifier::verify);
}
