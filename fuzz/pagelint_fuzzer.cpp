// The check of a site before publishing, over any bytes read as a page, a script and a style
// sheet: it ends, and every finding names a line of the input and one of the rules it lists.

#include "fuzzcheck.h"
#include "net/pagelint.h"

#include <QDir>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QString rules = PageLint::rulesText();
    const QByteArray input(reinterpret_cast<const char *>(data), int(size));
    const int lines = int(QString::fromUtf8(input).count(QLatin1Char('\n'))) + 1;
    // A directory without files: what pages name is not found there.
    const PageLint lint(QDir::tempPath() + QLatin1String("/kpivra-pagelint-fuzz-none"));
    for (const char *name : {"index.html", "offer.js", "card.css"}) {
        const QList<PageLint::Finding> findings = lint.checkFile(QLatin1String(name), input);
        for (const PageLint::Finding &finding : findings) {
            FUZZ_CHECK(finding.file == QLatin1String(name));
            FUZZ_CHECK(finding.line >= 1 && finding.line <= lines);
            FUZZ_CHECK(rules.contains(QLatin1String("  ") + finding.rule + QLatin1Char(' ')));
            FUZZ_CHECK(!finding.message.isEmpty());
        }
    }
    return 0;
}
