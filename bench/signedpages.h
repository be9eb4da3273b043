#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <string>

// Pages made up for the verification figures, and their signing with the build's signing
// tool and the key that the built verifiers trust.

// A page of about `bytes` bytes: numbered paragraphs of ordinary markup.
QByteArray makePage(int bytes);

// Signs pages in place; false with the reason.
bool signPages(const QStringList &paths, std::string *error);

bool writeFile(const QString &path, const QByteArray &bytes);
// Empty when the file cannot be read.
QByteArray readFile(const QString &path);
