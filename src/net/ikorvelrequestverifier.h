#pragma once

#include <QByteArray>
#include <QString>

// Checks the signature block of one fetched file.
class IKOrvelRequestVerifier
{
public:
    virtual ~IKOrvelRequestVerifier() = default;

    // body is the whole file; extraInfo is cleared and then explains the verdict.
    virtual bool verify(const QByteArray &body, QString &extraInfo) = 0;
};
