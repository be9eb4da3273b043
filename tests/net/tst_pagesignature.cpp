#include "net/pagesignature.h"
#include "net/pagesigner.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using pagesignature::BlockStyle;
using pagesignature::Reason;

Q_DECLARE_METATYPE(BlockStyle)
Q_DECLARE_METATYPE(Reason)

namespace {

QByteArray md5Hex(const QByteArray &text)
{
    return QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex();
}

// The explanation the verifiers give for a located block whose content, trimmed, is content.
QString located(const QByteArray &content, const QByteArray &signatureText)
{
    return QStringLiteral(" md5:") + QString::fromLatin1(md5Hex(content)) + QStringLiteral(" sign:")
           + QString::fromLatin1(signatureText);
}

const QString notFound = QStringLiteral("sign pos not find");

// The standard output of openssl run with arguments and input; none when it fails.
std::optional<QByteArray> openssl(const QStringList &arguments, const QByteArray &input = QByteArray())
{
    QProcess process;
    process.start(QStringLiteral("openssl"), arguments);
    if (!process.waitForStarted()) {
        qWarning("openssl is not installed (./run deps installs it; for Windows, tools/windows/build-openssl.sh builds openssl.exe)");
        return std::nullopt;
    }
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(60000);
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning("openssl %s failed: %s", qPrintable(arguments.join(QLatin1Char(' '))),
                 process.readAllStandardError().constData());
        return std::nullopt;
    }
    return process.readAllStandardOutput();
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The RSA modulus of a public key in hexadecimal DER, as lowercase hexadecimal; none when
// openssl does not read it.
std::optional<QByteArray> modulusHex(const QByteArray &publicKeyHex)
{
    const std::optional<QByteArray> out =
        openssl({"rsa", "-pubin", "-inform", "DER", "-modulus", "-noout"}, QByteArray::fromHex(publicKeyHex));
    if (!out || !out->startsWith("Modulus="))
        return std::nullopt;
    return out->mid(8).trimmed().toLower();
}

// The sum of two big-endian hexadecimal numbers of equal length in as many digits; none when
// it does not fit.
std::optional<QByteArray> addHex(const QByteArray &a, const QByteArray &b)
{
    QByteArray sum = QByteArray::fromHex(a);
    const QByteArray addend = QByteArray::fromHex(b);
    int carry = 0;
    for (int i = sum.size() - 1; i >= 0; --i) {
        const int digit = quint8(sum.at(i)) + quint8(addend.at(i)) + carry;
        sum[i] = char(digit & 0xff);
        carry = digit >> 8;
    }
    if (carry)
        return std::nullopt;
    return sum.toHex();
}

} // namespace

class TestPageSignature : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void checkBody_data();
    void checkBody();
    void opensslSignatureVerifies();
    void opensslAcceptsOurKeysAndSignatures();
    void unusablePrivateKeys_data();
    void unusablePrivateKeys();

private:
    QByteArray sign(const PageSigner &signer, const QByteArray &content) const
    {
        return signer.signMessage(md5Hex(content));
    }

    std::optional<PageSigner> m_key512;
    std::optional<PageSigner> m_key2048;
    std::optional<PageSigner> m_key3072;
    std::optional<PageSigner> m_otherKey2048;
    QTemporaryDir m_dir;
};

void TestPageSignature::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_key512 = PageSigner::generate(512);
    m_key2048 = PageSigner::generate(2048);
    m_key3072 = PageSigner::generate(3072);
    m_otherKey2048 = PageSigner::generate(2048);
    QCOMPARE(m_key512->bits(), 512);
    QCOMPARE(m_key3072->bits(), 3072);
    QCOMPARE(pagesignature::publicKeyBits(m_key2048->publicKeyHex()), 2048);
}

void TestPageSignature::checkBody_data()
{
    QTest::addColumn<BlockStyle>("style");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("publicKey");
    QTest::addColumn<Reason>("reason");
    QTest::addColumn<QString>("extraInfo");

    const QByteArray key = m_key2048->publicKeyHex();
    const QByteArray page = "<html><body><p>Try the new templates</p></body></html>";
    const QByteArray sig = sign(*m_key2048, page);
    const QByteArray sigAcrossLines = sig.left(100) + "\n  " + sig.mid(100, 100) + "\r\n\t" + sig.mid(200);
    QByteArray sigWithColons;
    for (int i = 0; i < sig.size(); i += 2)
        sigWithColons += sig.mid(i, 2) + ':';
    const QByteArray changedPage = QByteArray(page).replace("new", "New");
    const QByteArray crlfPage = "<html>\r\n<body><p>Try the new templates</p></body>\r\n</html>";
    const QByteArray crlfSig = sign(*m_key2048, crlfPage);
    const QByteArray sigEndingTheComment = sig.left(64) + "--!><script>[]+!()</script>" + sig.mid(64);

    const auto html = [&](const char *name, const QByteArray &body, Reason reason, const QString &extraInfo) {
        QTest::newRow(name) << BlockStyle::Html << body << key << reason << extraInfo;
    };
    html("page: valid", page + "\n<!-- " + sig + " -->\n", Reason::Valid, located(page, sig));
    html("page: whitespace around the content", "\r\n\t " + page + " \n\n\n<!-- " + sig + " -->", Reason::Valid,
         located(page, sig));
    html("page: CR LF line breaks", crlfPage + "\r\n<!-- " + crlfSig + " -->\r\n", Reason::Valid,
         located(crlfPage, crlfSig));
    html("page: whitespace after the comment", page + "\n<!-- " + sig + " -->\r\n\t \n\n", Reason::Valid,
         located(page, sig));
    html("page: text after the comment", page + "\n<!-- " + sig + " -->\n</body>\n\n", Reason::BytesAfterBlock,
         located(page, sig));
    html("page: script after the comment", page + "\n<!-- " + sig + " --><script>kpivra.show()</script>",
         Reason::BytesAfterBlock, located(page, sig));
    html("page: a later comment decides", page + "\n<!-- " + sig + " -->\n<!-- footer -->\n",
         Reason::SignatureTextNotHex, located(page + "\n<!-- " + sig + " -->", "footer"));
    html("page: a later empty comment decides", page + "\n<!-- " + sig + " -->\n<!---->\n",
         Reason::SeparatorNotWhitespace, located(page + "\n<!-- " + sig + " -->", ""));
    html("page: marker at offset 0", "<!-- " + sig + " -->\n", Reason::NoBlock, notFound);
    html("page: no start marker", page + "\n " + sig + " -->\n", Reason::NoBlock, notFound);
    html("page: no end marker", page + "\n<!-- " + sig + "\n", Reason::NoBlock, notFound);
    html("page: end marker before the start marker", page + "\n--> <!-- " + sig + "\n", Reason::NoBlock,
         notFound);
    html("page: empty body", QByteArray(), Reason::NoBlock, notFound);
    html("page: upper-case hex", page + "\n<!-- " + sig.toUpper() + " -->", Reason::Valid,
         located(page, sig.toUpper()));
    html("page: signature across lines", page + "\n<!--\n" + sigAcrossLines + "\n-->", Reason::Valid,
         located(page, sigAcrossLines));
    html("page: tabs around the signature", page + "\n<!--\t" + sig + "\t-->\t", Reason::Valid,
         located(page, sig));
    html("page: non-hex characters in the signature", page + "\n<!-- " + sigWithColons + " -->",
         Reason::SignatureTextNotHex, located(page, sigWithColons));
    html("page: \"--!>\" and a script inside the signature comment",
         page + "\n<!-- " + sigEndingTheComment + " -->", Reason::SignatureTextNotHex,
         located(page, sigEndingTheComment));
    html("page: whitespace before the end marker", page + "\n<!-- " + sig + " \r\n\t -->", Reason::Valid,
         located(page, sig));
    html("page: no separator byte", page + "\n<!--" + sig + " -->", Reason::SeparatorNotWhitespace,
         located(page, sig.mid(1)));
    html("page: one content byte changed", changedPage + "\n<!-- " + sig + " -->", Reason::ContentChanged,
         located(changedPage, sig));
    const QByteArray damagedSig = QByteArray(sig).replace(10, 1, sig.at(10) == '0' ? "1" : "0");
    html("page: one signature digit changed", page + "\n<!-- " + damagedSig + " -->", Reason::SignatureMismatch,
         located(page, damagedSig));
    html("page: signature one byte short", page + "\n<!-- " + sig.chopped(2) + " -->",
         Reason::WrongSignatureLength, located(page, sig.chopped(2)));
    html("page: signature one byte long", page + "\n<!-- " + sig + "00 -->", Reason::WrongSignatureLength,
         located(page, sig + "00"));
    html("page: one hexadecimal digit too many", page + "\n<!-- " + sig + "0 -->", Reason::WrongSignatureLength,
         located(page, sig + "0"));
    html("page: overlapping markers", page + "\n<!--->", Reason::SeparatorNotWhitespace, located(page, ""));
    html("page: \"<!-->\" closes at once", page + "\n<!-->" + sig + " -->", Reason::SeparatorNotWhitespace,
         located(page, sig));

    const QByteArray script = "function offer() { return 'http://example.test/a'; }";
    const QByteArray scriptSig = sign(*m_key2048, script);
    const QByteArray changedScript = QByteArray(script).replace("offer", "Offer");
    const QByteArray crlfScript = "function offer() {\r\n    return 1;\r\n}";
    const QByteArray crlfScriptSig = sign(*m_key2048, crlfScript);
    const QByteArray jsFuck = "[][(![]+[])[+[]]+(![]+[])[!+[]+!+[]]]()";
    const QByteArray lineSeparator = "\xE2\x80\xA8";
    const auto js = [&](const char *name, const QByteArray &body, Reason reason, const QString &extraInfo) {
        QTest::newRow(name) << BlockStyle::Script << body << key << reason << extraInfo;
    };
    js("script: valid (an earlier // in the content)", script + "\n// " + scriptSig + "\n", Reason::Valid,
       located(script, scriptSig));
    js("script: no final line break", script + "\n// " + scriptSig, Reason::Valid, located(script, scriptSig));
    js("script: trailing blanks and a CR LF", "\n" + script + "\n\n// " + scriptSig + " \t \r\n", Reason::Valid,
       located(script, scriptSig));
    js("script: CR LF line breaks", crlfScript + "\r\n// " + crlfScriptSig + "\r\n", Reason::Valid,
       located(crlfScript, crlfScriptSig));
    js("script: tabs and blanks inside the signature line",
       script + "\n//\t" + scriptSig.left(100) + "\t \t" + scriptSig.mid(100) + "\t\n", Reason::Valid,
       located(script, scriptSig.left(100) + "\t \t" + scriptSig.mid(100)));
    js("script: upper-case hex", script + "\n// " + scriptSig.toUpper() + "\n", Reason::Valid,
       located(script, scriptSig.toUpper()));
    js("script: two final line breaks", script + "\n// " + scriptSig + "\n\n", Reason::BytesAfterBlock,
       located(script, scriptSig));
    js("script: two final CR LF", script + "\n// " + scriptSig + "\r\n\r\n", Reason::BytesAfterBlock,
       located(script, scriptSig));
    js("script: code on the next line", script + "\n// " + scriptSig + "\n" + jsFuck + "\n",
       Reason::BytesAfterBlock, located(script, scriptSig + "\n" + jsFuck));
    js("script: signature across lines", script + "\n// " + scriptSig.left(64) + "\n" + scriptSig.mid(64),
       Reason::BytesAfterBlock, located(script, scriptSig.left(64) + "\n" + scriptSig.mid(64)));
    js("script: code after a lone CR", script + "\n// " + scriptSig + "\r" + jsFuck, Reason::SignatureTextNotHex,
       located(script, scriptSig + "\r" + jsFuck));
    js("script: code after a line separator", script + "\n// " + scriptSig + lineSeparator + jsFuck,
       Reason::SignatureTextNotHex, located(script, scriptSig + lineSeparator + jsFuck));
    js("script: code on the signature line", script + "\n// " + scriptSig + " ;" + jsFuck + "\n",
       Reason::SignatureTextNotHex, located(script, scriptSig + " ;" + jsFuck));
    js("script: a later comment decides", script + "\n// " + scriptSig + "\n// end\n", Reason::SignatureTextNotHex,
       located(script + "\n// " + scriptSig, "end"));
    js("script: marker at offset 0", "// " + scriptSig + "\n", Reason::NoBlock, notFound);
    js("script: no marker", "var offer = 1;\n", Reason::NoBlock, notFound);
    js("script: no separator byte", script + "\n//" + scriptSig, Reason::SeparatorNotBlank,
       located(script, scriptSig.mid(1)));
    js("script: line break as separator", script + "\n//\n" + scriptSig, Reason::SeparatorNotBlank,
       located(script, scriptSig));
    js("script: marker ends the file", script + "\n//", Reason::SeparatorNotBlank, located(script, ""));
    js("script: one content byte changed", changedScript + "\n// " + scriptSig, Reason::ContentChanged,
       located(changedScript, scriptSig));
    js("script: page block is not a script block", page + "\n<!-- " + sig + " -->", Reason::NoBlock, notFound);

    const auto withKey = [&](const char *name, const PageSigner &signer, const QByteArray &publicKey,
                             Reason reason) {
        const QByteArray signature = sign(signer, page);
        QTest::newRow(name) << BlockStyle::Html << page + "\n<!-- " + signature + " -->" << publicKey << reason
                            << located(page, signature);
    };
    withKey("key: 512-bit", *m_key512, m_key512->publicKeyHex(), Reason::Valid);
    withKey("key: 3072-bit", *m_key3072, m_key3072->publicKeyHex(), Reason::Valid);
    withKey("key: public key in upper case", *m_key2048, key.toUpper(), Reason::Valid);
    withKey("key: signature of another key", *m_otherKey2048, key, Reason::SignatureMismatch);
    withKey("key: 512-bit signature, 2048-bit key", *m_key512, key, Reason::WrongSignatureLength);
    withKey("key: not hexadecimal", *m_key2048, "not a key", Reason::UnusableKey);
    withKey("key: truncated", *m_key2048, key.left(key.size() / 2), Reason::UnusableKey);
    withKey("key: empty", *m_key2048, QByteArray(), Reason::UnusableKey);

    // Signatures whose integer is not the plain one of its text: s + n opens to the same block
    // as s, and a signature may start with zero bytes. Small keys, made until one fits.
    const auto withSignature = [&](const char *name, const QByteArray &publicKey, const QByteArray &signature,
                                   Reason reason) {
        QTest::newRow(name) << BlockStyle::Html << page + "\n<!-- " + signature + " -->" << publicKey << reason
                            << located(page, signature);
    };
    bool madeShifted = false;
    for (int attempt = 0; attempt < 64 && !madeShifted; ++attempt) {
        const PageSigner signer = PageSigner::generate(512);
        const std::optional<QByteArray> modulus = modulusHex(signer.publicKeyHex());
        QVERIFY(modulus);
        const std::optional<QByteArray> shifted = addHex(sign(signer, page), *modulus);
        if (!shifted)
            continue;
        withSignature("key: signature plus the modulus", signer.publicKeyHex(), *shifted, Reason::SignatureMismatch);
        withSignature("key: the modulus as signature", signer.publicKeyHex(), *modulus, Reason::SignatureMismatch);
        madeShifted = true;
    }
    QVERIFY(madeShifted);
    bool madeLeadingZero = false;
    for (int attempt = 0; attempt < 8192 && !madeLeadingZero; ++attempt) {
        const QByteArray content = page + QByteArray::number(attempt);
        const QByteArray signature = sign(*m_key512, content);
        if (!signature.startsWith("00"))
            continue;
        QTest::newRow("key: signature with a leading zero byte")
            << BlockStyle::Html << content + "\n<!-- " + signature + " -->" << m_key512->publicKeyHex()
            << Reason::Valid << located(content, signature);
        madeLeadingZero = true;
    }
    QVERIFY(madeLeadingZero);
}

void TestPageSignature::checkBody()
{
    QFETCH(BlockStyle, style);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, publicKey);
    QFETCH(Reason, reason);
    QFETCH(QString, extraInfo);

    const pagesignature::Verdict verdict = pagesignature::checkBody(style, body, publicKey);
    QCOMPARE(pagesignature::reasonText(verdict.reason), pagesignature::reasonText(reason));
    QCOMPARE(verdict.extraInfo(), extraInfo);
    QCOMPARE(verdict.valid, reason == Reason::Valid);
    QCOMPARE(verdict.located, reason != Reason::NoBlock);
}

// A key and a signature made by openssl alone: the verifier follows the standard scheme.
void TestPageSignature::opensslSignatureVerifies()
{
    const QString keyFile = m_dir.filePath(QStringLiteral("openssl.pem"));
    QVERIFY(openssl({QStringLiteral("genpkey"), QStringLiteral("-algorithm"), QStringLiteral("RSA"),
                     QStringLiteral("-pkeyopt"), QStringLiteral("rsa_keygen_bits:2048"),
                     QStringLiteral("-out"), keyFile}));
    const std::optional<QByteArray> publicKeyDer =
        openssl({QStringLiteral("pkey"), QStringLiteral("-in"), keyFile, QStringLiteral("-pubout"),
                 QStringLiteral("-outform"), QStringLiteral("DER")});
    QVERIFY(publicKeyDer);
    const QByteArray publicKeyHex = publicKeyDer->toHex();
    const QByteArray digest = md5Hex("<p>signed by openssl</p>");
    const std::optional<QByteArray> signature =
        openssl({QStringLiteral("dgst"), QStringLiteral("-sha1"), QStringLiteral("-sign"), keyFile}, digest);
    QVERIFY(signature);
    QCOMPARE(signature->size(), 256);
    const QByteArray signatureHex = signature->toHex();

    QVERIFY(pagesignature::verifySignature(publicKeyHex, digest, signatureHex));
    QVERIFY(!pagesignature::verifySignature(publicKeyHex, md5Hex("<p>something else</p>"), signatureHex));

    // The PEM key that openssl wrote signs here too, with the same (deterministic) signature.
    QString error;
    const std::optional<PageSigner> signer = PageSigner::fromPem(readAll(keyFile), &error);
    QVERIFY2(signer, qPrintable(error));
    QCOMPARE(signer->publicKeyHex(), publicKeyHex);
    QCOMPARE(signer->signMessage(digest), signatureHex);
}

// Our key files, public key text and signatures are what openssl reads and verifies.
void TestPageSignature::opensslAcceptsOurKeysAndSignatures()
{
    const QString keyFile = m_dir.filePath(QStringLiteral("ours.pem"));
    const QString publicDer = m_dir.filePath(QStringLiteral("ours.pub.der"));
    const QString signatureFile = m_dir.filePath(QStringLiteral("ours.sig"));
    const auto write = [](const QString &path, const QByteArray &data) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
    };
    QVERIFY(write(keyFile, m_key2048->privateKeyPem()));
    QVERIFY(write(publicDer, QByteArray::fromHex(m_key2048->publicKeyHex())));
    const QByteArray digest = md5Hex("<p>signed here</p>");
    QVERIFY(write(signatureFile, QByteArray::fromHex(m_key2048->signMessage(digest))));

    const std::optional<QByteArray> opensslPublicDer =
        openssl({QStringLiteral("pkey"), QStringLiteral("-in"), keyFile, QStringLiteral("-pubout"),
                 QStringLiteral("-outform"), QStringLiteral("DER")});
    QVERIFY(opensslPublicDer);
    QCOMPARE(opensslPublicDer->toHex(), m_key2048->publicKeyHex());
    const QString publicPem = m_dir.filePath(QStringLiteral("ours.pub.pem"));
    QVERIFY(openssl({QStringLiteral("pkey"), QStringLiteral("-pubin"), QStringLiteral("-inform"),
                     QStringLiteral("DER"), QStringLiteral("-in"), publicDer, QStringLiteral("-out"), publicPem}));
    const std::optional<QByteArray> verdict =
        openssl({QStringLiteral("dgst"), QStringLiteral("-sha1"), QStringLiteral("-verify"), publicPem,
                 QStringLiteral("-signature"), signatureFile}, digest);
    QVERIFY(verdict);
    QCOMPARE(verdict->trimmed(), QByteArray("Verified OK"));
}

void TestPageSignature::unusablePrivateKeys_data()
{
    QTest::addColumn<QByteArray>("pem");

    const QByteArray pem = m_key512->privateKeyPem();
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("public key text") << m_key512->publicKeyHex();
    QTest::newRow("PKCS #1 header")
        << QByteArray(pem).replace("BEGIN PRIVATE KEY", "BEGIN RSA PRIVATE KEY").replace("END PRIVATE KEY", "END RSA PRIVATE KEY");
    QTest::newRow("body cut short") << pem.left(pem.size() / 2) + "\n-----END PRIVATE KEY-----\n";
    QTest::newRow("body not base64 DER") << QByteArray("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
}

void TestPageSignature::unusablePrivateKeys()
{
    QFETCH(QByteArray, pem);

    QString error;
    QVERIFY(!PageSigner::fromPem(pem, &error));
    QVERIFY(!error.isEmpty());
}

QTEST_GUILESS_MAIN(TestPageSignature)
#include "tst_pagesignature.moc"
