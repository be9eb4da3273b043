#pragma once

#include "net/ikorvelrequestverifier.h"

// Verifies a fetched script, whose signature block is its last "//" comment, with the plug-in's
// built-in public key.
class KPivraRequestJsVerifier : public IKOrvelRequestVerifier
{
public:
    bool verify(const QByteArray &body, QString &extraInfo) override;
};
