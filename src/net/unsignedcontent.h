#pragma once

#include "net/pagesignature.h"

#include <QByteArray>
#include <QString>

// Why a response that a page loads as a script, an image, a font or data failed its check, in
// the words of what it is: a font or an image never carries a signature block (it passes by
// its page's pin), and the format's own reason ("no space or tab after //", found among the
// file's bytes) would point the author the wrong way.
namespace unsignedcontent {

// The reason for a body that failed its check as a script with `failure`: "unsigned font
// (WOFF2): ..." and the like when the body is a font, an image, or data without a well-formed
// block; else the format's own reason text.
QString reason(const QByteArray &body, pagesignature::Reason failure);

} // namespace unsignedcontent
