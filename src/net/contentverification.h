#pragma once

#include "net/pagesignature.h"

#include <QByteArray>
#include <QString>

// What the page and script verifiers share. Both are safe to call on several threads at once.

// Checks body against the built-in public key, writes the debugging copy and a log record
// headed by logTag (digest, verdict and signature text of a located block, then the reason of a
// failure), and fills extraInfo. Never throws.
bool verifyFetchedContent(pagesignature::BlockStyle style, const QByteArray &body,
                          QString &extraInfo, const char *logTag);

// With logging on: writes body to the file named digest in the current directory, replacing
// what it held whole or not at all; false (the failure logged) only when that copy is not on
// disk. The verdict does not depend on it.
bool dumpVerifiedContent(const QByteArray &digest, const QByteArray &body);
