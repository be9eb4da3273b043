// A file of the report outbox, as the growth-service bridge reads what an earlier process left:
// whatever the bytes, reading them ends, and a report read back writes bytes that read back as
// the same report.

#include "fuzzcheck.h"
#include "growth/ktovioutbox.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    silenceQtMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    QVariantMap report;
    if (!KToviOutbox::decode(bytes, &report))
        return 0;
    FUZZ_CHECK(report.contains(QStringLiteral("reportId")));
    QVariantMap again;
    FUZZ_CHECK(KToviOutbox::decode(KToviOutbox::encode(report), &again));
    FUZZ_CHECK(KToviOutbox::encode(again) == KToviOutbox::encode(report));
    return 0;
}
