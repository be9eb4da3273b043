/*
 * Loads the signing key from the PEM file named by the build, on the first call, and hands the
 * same signer to all callers; a key that cannot be read or parsed ends the program through
 * qFatal().
 */
#include "testsigner.h"

#include <QFile>

const PageSigner &testSigner()
{
    static const PageSigner signer = [] {
        QFile file(QStringLiteral(KPIVRA_PAGE_SIGNING_KEY));
        if (!file.open(QIODevice::ReadOnly))
            qFatal("cannot read the signing key %s", KPIVRA_PAGE_SIGNING_KEY);
        QString error;
        const std::optional<PageSigner> loaded = PageSigner::fromPem(file.readAll(), &error);
        if (!loaded)
            qFatal("signing key: %s", qPrintable(error));
        return *loaded;
    }();
    return signer;
}
