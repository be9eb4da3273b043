#include "benchfigures.h"
#include "childprocess.h"
#include "measure.h"
#include "signedpages.h"

#include "buildsettings.h"
#include "base/logstream.h"
#include "net/kpivrarequesthtmlverifier.h"
#include "net/pagesignature.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <iterator>
#include <optional>
#include <string>

namespace {

constexpr double mebibyte = 1024.0 * 1024.0;

struct PageSize
{
    const char *label;
    int bytes;
    int runs;      // timed verifications of the full bench
    int quickRuns; // and of --quick
};

const PageSize pageSizes[] = {
    {"1 MiB", 1 << 20, 30, 5},
    {"10 MiB", 10 << 20, 10, 3},
};

std::string toStd(const QString &text)
{
    return text.toLocal8Bit().toStdString();
}

// The peer: what the verifier does, done by the openssl command: the MD5 digest of the signed
// content, then the RSA SHA-1 signature checked over that digest's text. Its inputs (the
// content cut from the page, the signature and the key in binary) are made once, untimed.
class OpensslPeer
{
public:
    struct Input
    {
        QString content;
        QString signature;
        QString digestFile;
        QByteArray digest; // the verifier's, which openssl must agree with
    };

    // Null when there is no openssl command.
    static std::optional<OpensslPeer> find(const QString &workDir)
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("openssl"));
        if (program.isEmpty())
            return std::nullopt;
        return OpensslPeer(program, workDir);
    }

    // Writes the inputs for one signed page; null when that failed.
    std::optional<Input> prepare(const QString &name, const QByteArray &body) const
    {
        const std::optional<pagesignature::Block> block =
            pagesignature::findBlock(pagesignature::BlockStyle::Html, body);
        if (!block)
            return std::nullopt;
        Input input{path(name + QLatin1String(".content")), path(name + QLatin1String(".sig")),
                    path(name + QLatin1String(".md5")), pagesignature::contentDigest(block->content)};
        if (!writeFile(input.content, block->content.trimmed())
            || !writeFile(input.signature, QByteArray::fromHex(block->signatureText))
            || !writeFile(m_publicKey, QByteArray::fromHex(buildsettings::pagePublicKey)))
            return std::nullopt;
        return input;
    }

    // Digest of the content, then the check of the signature over it; false with the reason.
    bool verify(const Input &input, std::string *error) const
    {
        return run(input.content, input, true, error);
    }
    // The same with an empty file in place of the content: start-up and the signature check,
    // the share of the peer's time that does not grow with the page.
    bool verifyEmpty(const Input &input, std::string *error) const
    {
        return run(m_empty, input, false, error);
    }

private:
    OpensslPeer(const QString &program, const QString &workDir)
        : m_program(program.toStdString())
        , m_dir(workDir)
        , m_publicKey(path(QStringLiteral("page-signing.pub.der")))
        , m_empty(path(QStringLiteral("empty.content")))
    {
        writeFile(m_empty, QByteArray());
    }

    QString path(const QString &name) const { return QDir(m_dir).filePath(name); }

    bool run(const QString &content, const Input &input, bool checkDigest, std::string *error) const
    {
        std::string output;
        const int md5Status = runProgram({m_program, "dgst", "-md5", "-r", toStd(content)}, &output, error);
        const QByteArray digest = QByteArray::fromStdString(output).left(32);
        if (md5Status != 0 || (checkDigest && digest != input.digest)) {
            *error = "openssl dgst -md5 failed or disagrees with the verifier's digest";
            return false;
        }
        // The signature is over the page's digest text, for the empty content too.
        if (!writeFile(input.digestFile, checkDigest ? digest : input.digest)) {
            *error = "cannot write " + toStd(input.digestFile);
            return false;
        }
        const int verifyStatus =
            runProgram({m_program, "dgst", "-sha1", "-verify", toStd(m_publicKey), "-keyform", "DER",
                        "-signature", toStd(input.signature), toStd(input.digestFile)},
                       &output, error);
        if (verifyStatus != 0 || output.find("Verified OK") == std::string::npos) {
            *error = "openssl dgst -sha1 -verify does not accept the signature";
            return false;
        }
        return true;
    }

    std::string m_program;
    QString m_dir;
    QString m_publicKey;
    QString m_empty;
};

double mibPerSecond(int bytes, double ns)
{
    return ns > 0 ? bytes / mebibyte / (ns / 1e9) : 0;
}

} // namespace

std::vector<Row> verifyFigure(const BenchOptions &options)
{
    const char figure[] = "page verification";
    const QTemporaryDir work;
    if (!work.isValid())
        return {failedRow(figure, "cannot create a temporary directory")};

    // The pages, signed by the build's signing tool with the key the built verifier trusts.
    QStringList pages;
    for (const PageSize &size : pageSizes) {
        pages << work.filePath(QStringLiteral("page-%1.html").arg(size.bytes));
        if (!writeFile(pages.last(), makePage(size.bytes)))
            return {failedRow(figure, "cannot write " + toStd(pages.last()))};
    }
    std::string error;
    if (!signPages(pages, &error))
        return {failedRow(figure, error)};

    std::vector<QByteArray> bodies;
    for (const QString &page : qAsConst(pages))
        bodies.push_back(readFile(page));
    std::optional<OpensslPeer> peer = OpensslPeer::find(work.path());
    std::vector<OpensslPeer::Input> peerInputs;
    for (std::size_t index = 0; peer && index < bodies.size(); ++index) {
        const std::optional<OpensslPeer::Input> input =
            peer->prepare(QFileInfo(pages[int(index)]).baseName(), bodies[index]);
        if (!input)
            return {failedRow(figure, "cannot write the inputs of openssl")};
        peerInputs.push_back(*input);
    }
    LogStream::setLogEnabled(false); // with logging on, each verification writes a copy of the page

    std::printf("page verification, KPivraRequestHtmlVerifier::verify() of a signed page in memory\n"
                "(%d-bit key of the build; peer: openssl dgst -md5 of the content, then openssl dgst\n"
                "-sha1 -verify of the signature over that digest: two processes, files in %s)\n",
                pagesignature::publicKeyBits(QByteArray(buildsettings::pagePublicKey)),
                qPrintable(QDir::tempPath()));
    Summary floorNs;
    if (peer) {
        std::string peerError;
        bool ok = true;
        floorNs = nsPerCall([&] { ok = peer->verifyEmpty(peerInputs.front(), &peerError) && ok; }, 1,
                            options.quick ? 3 : 10);
        if (!ok)
            return {failedRow(figure, "peer: " + peerError)};
        std::printf("  openssl start-up + signature check (empty content): median %.2f ms\n",
                    floorNs.median / 1e6);
    } else {
        std::printf("  no openssl command: the peer is skipped (Debian package openssl)\n");
    }

    std::vector<Row> rows;
    KPivraRequestHtmlVerifier verifier;
    std::vector<double> oursMedianNs, peerMedianNs;
    for (std::size_t index = 0; index < bodies.size(); ++index) {
        const PageSize &size = pageSizes[index];
        const QByteArray &body = bodies[index];
        const int runs = options.quick ? size.quickRuns : size.runs;
        QString extraInfo;
        if (!verifier.verify(body, extraInfo))
            return {failedRow(figure, "the built verifier refuses the signed page:" + toStd(extraInfo))};
        bool ok = true;
        const Summary oursNs = nsPerCall([&] { ok = verifier.verify(body, extraInfo) && ok; }, 1, runs);
        const double ours = mibPerSecond(body.size(), oursNs.median);
        oursMedianNs.push_back(oursNs.median);
        std::printf("  %-6s page (%d bytes), verify(): median %8.2f ms  min %8.2f ms  %7.1f MiB/s"
                    "  (%d runs)\n",
                    size.label, int(body.size()), oursNs.median / 1e6, oursNs.min / 1e6, ours, runs);
        const std::string name = format("verify %s page", size.label);
        if (!peer) {
            rows.push_back(Row(name, format("%.1f MiB/s", ours), "- (no openssl)", "-"));
            continue;
        }
        std::string peerError;
        const Summary peerNs =
            nsPerCall([&] { ok = peer->verify(peerInputs[index], &peerError) && ok; }, 1, runs);
        if (!ok)
            return {failedRow(figure, "peer: " + peerError)};
        const double openssl = mibPerSecond(body.size(), peerNs.median);
        peerMedianNs.push_back(peerNs.median);
        std::printf("  %-6s page, openssl:                 median %8.2f ms  min %8.2f ms  %7.1f MiB/s\n",
                    size.label, peerNs.median / 1e6, peerNs.min / 1e6, openssl);
        rows.push_back(measuredRow(name, ours, openssl, "MiB/s", "openssl").higherBetter().noWorseThanBefore());
    }
    // The rate on the bytes that the larger page adds: fixed costs (start-up, the signature
    // check, the key's decoding) cancel out.
    const double addedBytes = double(bodies.back().size() - bodies.front().size());
    const auto marginal = [&](const std::vector<double> &ns) {
        return ns.size() == bodies.size() ? mibPerSecond(int(addedBytes), ns.back() - ns.front()) : 0.0;
    };
    const double oursMarginal = marginal(oursMedianNs);
    std::printf("  from %s to %s, the rate on the added %.1f MiB: verify() %.1f MiB/s", pageSizes[0].label,
                std::end(pageSizes)[-1].label, addedBytes / mebibyte, oursMarginal);
    if (peer) {
        const double peerMarginal = marginal(peerMedianNs);
        std::printf(", openssl %.1f MiB/s", peerMarginal);
        rows.push_back(measuredRow("verify, added bytes 1->10 MiB", oursMarginal, peerMarginal, "MiB/s", "openssl")
                           .higherBetter()
                           .noWorseThanBefore());
    }
    std::printf("\n");
    std::printf("\n");
    return rows;
}
