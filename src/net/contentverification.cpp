/*
 * Passes a fetched body through the signature check and leaves a debugging copy and a log record
 * before returning the verdict.
 */
#include "net/contentverification.h"

#include "base/durablestorage.h"
#include "base/logstream.h"
#include "buildsettings.h"

bool verifyFetchedContent(pagesignature::BlockStyle style, const QByteArray &body,
                          QString &extraInfo, const char *logTag)
{
    // Emptied before the try, so a throw leaves no text from an earlier call.
    extraInfo.clear();
    // Only a failed allocation can throw here; it fails the verification like any other error.
    try {
        // Borrows the key's bytes without copying them; the minus one leaves out the array's last
        // byte.
        const pagesignature::Verdict verdict = pagesignature::checkBody(
            style, body, QByteArray::fromRawData(buildsettings::pagePublicKey,
                                                 int(sizeof(buildsettings::pagePublicKey)) - 1));
        LogStream record(logTag);
        if (verdict.located) {
            // Runs before validity is looked at, so a rejected body with a located block is copied
            // too.
            dumpVerifiedContent(verdict.digest, body);
            record << QString::fromLatin1(verdict.digest) << verdict.valid
                   << QString::fromLatin1(verdict.signatureText);
        } else {
            record << verdict.valid;
        }
        if (!verdict.valid)
            record << pagesignature::reasonText(verdict.reason);
        extraInfo = verdict.extraInfo();
        return verdict.valid;
    } catch (...) {
        return false;
    }
}

bool dumpVerifiedContent(const QByteArray &digest, const QByteArray &body)
{
    // Logging off skips the write and counts as success.
    return !LogStream::logEnabled() || DurableStorage::writeFile(QString::fromLatin1(digest), body);
}
