/*
 * Times KPivraRequestHtmlVerifier::verify() on signed pages of three sizes held in memory, against
 * OpenSSL doing the same digest and signature check in this process. The pages are generated,
 * written to a temporary directory, signed there and read back, and each must pass the OpenSSL
 * path before timing starts. One timing isolates the signature check; then both sides are timed in
 * turns for each size, which gives one row per page. A last row compares the throughput on the
 * bytes by which the largest page exceeds the middle one.
 */
#include "benchfigures.h"
#include "measure.h"
#include "signedpages.h"

#include "buildsettings.h"
#include "base/logstream.h"
#include "net/kpivrarequesthtmlverifier.h"
#include "net/pagesignature.h"

#include <QTemporaryDir>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdio>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

namespace {

constexpr double mebibyte = 1024.0 * 1024.0;

struct PageSize
{
    const char *label;
    int bytes;
    int callsPerRun; // verifications timed together, one sample
    int runs;        // samples of the full bench
    int quickRuns;   // and of --quick
    double goal;     // at most this ratio to the floor
};

// The order matters: the signature check uses the first page, and the rate on added bytes uses the
// second and the last. A full run times 100 x 20 = 2000 verifications of the 10 KiB page on each
// side, but only 10 of the 10 MiB page.
const PageSize pageSizes[] = {
    {"10 KiB", 10 << 10, 20, 100, 10, 1.2},
    {"1 MiB", 1 << 20, 1, 30, 5, 1.1},
    {"10 MiB", 10 << 20, 1, 10, 3, 1.1},
};

// The floor: what the verifier does, done by OpenSSL in this process with the key decoded
// once: the MD5 digest of the signed content, then the RSA SHA-1 signature checked over that
// digest's text. Its inputs (the content cut from the page and trimmed, the signature in
// binary) are made once, untimed.
class OpensslFloor
{
public:
    struct Input
    {
        QByteArray content;
        QByteArray signature;
    };

    OpensslFloor()
    {
        const QByteArray der = QByteArray::fromHex(buildsettings::pagePublicKey);
        // d2i_PUBKEY moves the pointer it is given past the bytes it has read, so it gets this
        // separate one. A key that it cannot decode leaves m_key null, which isValid() reports.
        const auto *bytes = reinterpret_cast<const unsigned char *>(der.constData());
        m_key.reset(d2i_PUBKEY(nullptr, &bytes, long(der.size())));
    }

    bool isValid() const { return m_key != nullptr; }

    // False, with *input left as it was, when findBlock() finds no signature block in the page.
    // The signature's hex text becomes bytes here because EVP_DigestVerify takes it in binary.
    static bool prepare(const QByteArray &body, Input *input)
    {
        const std::optional<pagesignature::Block> block =
            pagesignature::findBlock(pagesignature::BlockStyle::Html, body);
        if (!block)
            return false;
        *input = {block->content.trimmed(), QByteArray::fromHex(block->signatureText)};
        return true;
    }

    // The signature check alone, over a digest text.
    bool checkSignature(const QByteArray &digestText, const QByteArray &signature) const
    {
        // Each check gets a context of its own, freed on every way out. The OpenSSL calls return 1
        // for success, and 0 or a negative number otherwise, so the results are compared with 1
        // and not just tested for being non-zero.
        const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        return context && EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha1(), nullptr, m_key.get()) == 1
               && EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char *>(signature.constData()),
                                   size_t(signature.size()),
                                   reinterpret_cast<const unsigned char *>(digestText.constData()),
                                   size_t(digestText.size()))
                      == 1;
    }

    // The signature covers the hex text of the MD5 digest, not its raw bytes: the 16 bytes become
    // 32 lower-case characters, and those are what checkSignature() hashes with SHA-1.
    bool verify(const Input &input) const
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int digestLength = 0;
        if (EVP_Digest(input.content.constData(), size_t(input.content.size()), digest, &digestLength, EVP_md5(),
                       nullptr)
            != 1)
            return false;
        // fromRawData() only wraps the stack buffer; toHex() then makes an array of its own, so
        // nothing refers to `digest` afterwards.
        const QByteArray digestText =
            QByteArray::fromRawData(reinterpret_cast<const char *>(digest), int(digestLength)).toHex();
        return checkSignature(digestText, input.signature);
    }

private:
    // Decoded once in the constructor and shared by all checks, which keeps the decoding of the
    // key out of the floor's timings.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> m_key{nullptr, EVP_PKEY_free};
};

// For example, 1 MiB in 2,000,000 ns is 1 / 0.002 = 500 MiB/s. A time of zero or less gives 0
// rather than an infinite or negative rate.
double mibPerSecond(int bytes, double ns)
{
    return ns > 0 ? bytes / mebibyte / (ns / 1e9) : 0;
}

} // namespace

std::vector<Row> verifyFigure(const BenchOptions &options)
{
    const char figure[] = "page verification";
    // The directory and its pages are removed when the function returns, on the failure paths too.
    const QTemporaryDir work;
    if (!work.isValid())
        return {failedRow(figure, "cannot create a temporary directory")};

    // The pages, signed by the build's signing tool with the key the built verifier trusts.
    QStringList pages;
    for (const PageSize &size : pageSizes) {
        // The size in the name keeps the pages apart: the 10 KiB one is page-10240.html.
        pages << work.filePath(QStringLiteral("page-%1.html").arg(size.bytes));
        if (!writeFile(pages.last(), makePage(size.bytes)))
            return {failedRow(figure, "cannot write " + pages.last().toStdString())};
    }
    std::string error;
    if (!signPages(pages, &error))
        return {failedRow(figure, error)};

    const OpensslFloor floor;
    if (!floor.isValid())
        return {failedRow(figure, "OpenSSL does not decode the build's public key")};
    std::vector<QByteArray> bodies;
    std::vector<OpensslFloor::Input> floorInputs;
    // `bodies` and `floorInputs` are filled in the order of pageSizes, so that one index serves
    // all three later. The pages are read only after signing, as the signature has to be in the
    // body.
    for (const QString &page : qAsConst(pages)) {
        bodies.push_back(readFile(page));
        floorInputs.emplace_back();
        if (!OpensslFloor::prepare(bodies.back(), &floorInputs.back()) || !floor.verify(floorInputs.back()))
            return {failedRow(figure, "OpenSSL does not accept the signed page " + page.toStdString())};
    }
    LogStream::setLogEnabled(false); // with logging on, each verification writes a copy of the page

    std::printf("page verification, KPivraRequestHtmlVerifier::verify() of a signed page in memory\n"
                "(%d-bit key of the build; floor: OpenSSL in this process, MD5 of the content, then the\n"
                "RSA SHA-1 check of the signature over that digest, with the key decoded once)\n",
                pagesignature::publicKeyBits(QByteArray(buildsettings::pagePublicKey)));

    // The signature check alone, the share of a small page's time that does not grow with it:
    // the design's Crypto++ against OpenSSL.
    {
        // prepare() has already found a block in this same body, so the result is used below
        // without a test.
        const std::optional<pagesignature::Block> block =
            pagesignature::findBlock(pagesignature::BlockStyle::Html, bodies.front());
        const QByteArray key(buildsettings::pagePublicKey);
        const QByteArray digest = pagesignature::contentDigest(block->content);
        bool ok = true;
        // The check stands to the left of `&& ok` so that it runs on every call. The other way
        // round, one failure would skip all later checks, and the timing would measure an empty
        // loop.
        const Summary cryptoppNs = nsPerCall(
            [&] { ok = pagesignature::verifySignature(key, digest, block->signatureText) && ok; }, 20,
            options.quick ? 10 : 50);
        // Both sides check the same digest, but this one gets the signature already in binary,
        // while verifySignature() is handed its text.
        const Summary opensslNs = nsPerCall(
            [&] { ok = floor.checkSignature(digest, floorInputs.front().signature) && ok; }, 20,
            options.quick ? 10 : 50);
        if (!ok)
            return {failedRow(figure, "a signature check failed while timed")};
        std::printf("  the signature check alone: Crypto++ (the plug-in's) median %.1f us, OpenSSL %.1f us\n",
                    cryptoppNs.median / 1e3, opensslNs.median / 1e3);
    }

    std::vector<Row> rows;
    KPivraRequestHtmlVerifier verifier;
    std::vector<double> oursMedianNs, floorMedianNs;
    for (std::size_t index = 0; index < bodies.size(); ++index) {
        const PageSize &size = pageSizes[index];
        const QByteArray &body = bodies[index];
        const int runs = options.quick ? size.quickRuns : size.runs;
        QString extraInfo;
        // An untimed call first: it gives the verifier's own reason when the page is refused, and
        // keeps the cost of a first call on this page out of the samples.
        if (!verifier.verify(body, extraInfo))
            return {failedRow(figure, "the built verifier refuses the signed page:" + extraInfo.toStdString())};
        // The two sides take turns, one sample each, so that both see the same load.
        bool ok = true;
        std::vector<double> oursSamples, floorSamples;
        for (int run = 0; run < runs; ++run) {
            // Each call here times a single batch, so its median is just that batch's time per
            // call; the spread over the runs comes from summarize() below.
            oursSamples.push_back(
                nsPerCall([&] { ok = verifier.verify(body, extraInfo) && ok; }, size.callsPerRun, 1).median);
            floorSamples.push_back(
                nsPerCall([&] { ok = floor.verify(floorInputs[index]) && ok; }, size.callsPerRun, 1).median);
        }
        if (!ok)
            return {failedRow(figure, "a verification failed while timed")};
        const Summary oursNs = summarize(oursSamples);
        const Summary floorNs = summarize(floorSamples);
        // Kept in nanoseconds and in page order for the rate on the added bytes after the loop.
        oursMedianNs.push_back(oursNs.median);
        floorMedianNs.push_back(floorNs.median);
        std::printf("  %-6s page (%d bytes), verify(): median %9.1f us  min %9.1f us  %7.1f MiB/s  (%d x %d)\n",
                    size.label, int(body.size()), oursNs.median / 1e3, oursNs.min / 1e3,
                    mibPerSecond(body.size(), oursNs.median), runs, size.callsPerRun);
        std::printf("  %-6s page, OpenSSL:                 median %9.1f us  min %9.1f us  %7.1f MiB/s\n", size.label,
                    floorNs.median / 1e3, floorNs.min / 1e3, mibPerSecond(body.size(), floorNs.median));
        // The goal comes from the table: against a floor of 100 us, the 10 KiB page may take 120
        // us.
        rows.push_back(measuredRow(format("verify %s page", size.label), oursNs.median / 1e3, floorNs.median / 1e3,
                                   "us", "OpenSSL in-process", 1, 2)
                           .atMostRatio(size.goal)
                           .fair("both digest the same content and check the same signature with a key decoded "
                                 "once; only verify() finds and checks the signature block, trims the content "
                                 "and decodes the signature's text, and it digests with Qt and checks with "
                                 "Crypto++, both slower than OpenSSL (see the signature check alone)"));
    }
    // The rate on the bytes that the larger page adds: the fixed costs cancel out.
    const double addedBytes = double(bodies.back().size() - bodies[1].size());
    // If the medians were 3 ms for the 1 MiB page and 21 ms for the 10 MiB one, the added 9 MiB
    // would have taken 18 ms, which is 9 / 0.018 = 500 MiB/s. Should noise make the larger page no
    // slower, the difference is not positive and the rate comes out as 0.
    const auto marginal = [&](const std::vector<double> &ns) {
        return mibPerSecond(int(addedBytes), ns.back() - ns[1]);
    };
    const double oursMarginal = marginal(oursMedianNs);
    const double floorMarginal = marginal(floorMedianNs);
    std::printf("  from %s to %s, the rate on the added %.1f MiB: verify() %.1f MiB/s, OpenSSL %.1f MiB/s\n\n",
                pageSizes[1].label, std::end(pageSizes)[-1].label, addedBytes / mebibyte, oursMarginal,
                floorMarginal);
    // A rate, where the rows above are times, so the better direction has to be turned round. It
    // has no fixed ratio as its goal.
    rows.push_back(measuredRow("verify, added bytes 1->10 MiB", oursMarginal, floorMarginal, "MiB/s", "OpenSSL")
                       .higherBetter()
                       .noWorseThanBefore()
                       .fair("the same bytes on both sides: Qt's MD5 against OpenSSL's"));
    return rows;
}
