/*
 * Runs the signing tool as a separate process and compares its exit status, its two output streams
 * and the files it leaves behind with what is expected. Expected signatures and pins are computed
 * in this process, through PageSigner, pagesignature and pagepins, from the same key files the
 * tool reads. initTestCase must run first: it has the tool generate two key pairs in a temporary
 * folder that the tests share. Most cases are tables: a function ending in _data fills the rows,
 * and the test of the same name writes its files, runs the tool and checks the result.
 */
#include "filesizelimit.h"
#include "net/pagepins.h"
#include "net/pagesignature.h"
#include "net/pagesigner.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

namespace {

// What one run of the tool left behind. The exit code stays -1 with both texts empty unless the
// process ended by itself, and no test expects -1, so a crash or a hang can't pass as an expected
// failure.
struct Run
{
    int exitCode = -1;
    QString out;
    QString err;
};

// Starts the program that the build names in KPIVRA_SIGN and blocks until it ends. The arguments
// go as a list without a shell, so paths with blanks need no quoting.
Run kpivraSign(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral(KPIVRA_SIGN), arguments);
    Run run;
    // The wait also reports false when the program could not be started. In that case, after 60
    // seconds without an end, or after a crash, the untouched Run goes back and the output is not
    // read.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// A file that can't be opened gives the same empty array as an empty file, so a caller that must
// tell them apart has to check that separately.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces the whole file and reports whether every byte was taken. Without the Text flag line
// breaks stay as given, which the CR LF cases depend on. The QFile closes on return, so the tool,
// a process of its own, finds the data complete.
bool writeAll(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// Gives the digest as 32 lower-case hexadecimal characters. That text, not the 16 raw bytes, is
// the message the tool signs for a file.
QByteArray md5Hex(const QByteArray &text)
{
    return QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex();
}

// The error text is dropped here: callers see just an empty optional when the key can't be loaded.
// A missing key file reaches fromPem as empty input.
std::optional<PageSigner> signerOf(const QString &keyFile)
{
    QString error;
    return PageSigner::fromPem(readAll(keyFile), &error);
}

// The signature that the key in keyFile makes over message.
QByteArray signatureBy(const QString &keyFile, const QByteArray &message)
{
    const std::optional<PageSigner> signer = signerOf(keyFile);
    // Without a usable key the result is an empty array instead of access to an empty optional.
    return signer ? signer->signMessage(message) : QByteArray();
}

// content signed in the tool's format by the key in keyFile.
QByteArray signedBy(const QString &keyFile, pagesignature::BlockStyle style, const QByteArray &content)
{
    const std::optional<PageSigner> signer = signerOf(keyFile);
    return signer ? signer->signContent(style, content) : QByteArray();
}

// The sample holds "Offer" exactly once, so the tampering test changes one place. It is 41 bytes
// long and ends with a line break, so a block can follow it directly.
const QByteArray page = "<html>\n<body><p>Offer</p></body>\n</html>\n";
const QByteArray script = "window.offer = 1;\n";
// The CR LF samples still end in LF as their last byte, which is what decides whether a line break
// goes before the block.
const QByteArray crlfPage = "<html>\r\n<body><p>Offer</p></body>\r\n</html>\r\n";
const QByteArray crlfScript = "window.offer = 1;\r\nwindow.more = 2;\r\n";

} // namespace

// Qt Test calls the private slots in the order of their declaration, with initTestCase before the
// rest and each _data slot just before its test. Files from one test stay in the folder for the
// later ones, and some names recur, such as script-after.html, so a test writes its input before
// it runs the tool.
class TestKPivraSign : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void keygenWritesAPrivateAndAPublicFile();
    void signedFilesVerify_data();
    void signedFilesVerify();
    void tamperedOrUnsignedFilesFail();
    void verifyNamesTheReason_data();
    void verifyNamesTheReason();
    void signTwiceIsRefusedAndResignReplaces();
    void blockThatDoesNotEndTheFileIsSignedOver_data();
    void blockThatDoesNotEndTheFileIsSignedOver();
    void outputLeavesTheSourceAlone();
    void signErrors_data();
    void signErrors();
    void checkExitStatus_data();
    void checkExitStatus();
    void lint_data();
    void lint();
    void publishPinsWhatPagesLoad();
    void publishErrors_data();
    void publishErrors();
    void commandHelp_data();
    void commandHelp();

private:
    // Builds a path inside the temporary folder but creates nothing. A name with a subfolder needs
    // that folder made first, by the test or by the tool.
    QString path(const QString &name) const { return m_dir.filePath(name); }
    // This name and the three below follow from what keygen makes of its --out and --name
    // arguments: "main" becomes main.key for the private key and main.pub.hex for the public one.
    QString keyFile() const { return path(QStringLiteral("keys/main.key")); }
    QString publicKeyFile() const { return path(QStringLiteral("keys/main.pub.hex")); }
    QString otherKeyFile() const { return path(QStringLiteral("keys/other.key")); }
    QString otherPublicKeyFile() const { return path(QStringLiteral("keys/other.pub.hex")); }

    // Deletes the folder, with the keys and all test files in it, when the test object is
    // destroyed.
    QTemporaryDir m_dir;
    // Output of the run that made the main key, kept so that keygenWritesAPrivateAndAPublicFile
    // can search it for key text.
    Run m_keygen;
};

// A failure here keeps Qt Test from running the other tests, which all rely on the folder and many
// on the keys. No folder is made for the keys beforehand, so keygen has to create it.
void TestKPivraSign::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_keygen = kpivraSign({"keygen", "--out", path("keys"), "--name", "main"});
    QVERIFY2(m_keygen.exitCode == 0, qPrintable(m_keygen.err));
    // The second key has 1024 bits where the first has 2048, so a signature made with one has the
    // wrong length for the other. tamperedOrUnsignedFilesFail relies on that difference.
    const Run other = kpivraSign({"keygen", "--bits", "1024", "--out", path("keys"), "--name", "other"});
    QVERIFY2(other.exitCode == 0, qPrintable(other.err));
}

void TestKPivraSign::keygenWritesAPrivateAndAPublicFile()
{
    // Qt can also report flags for the current user, which would upset an exact comparison. The
    // mask keeps the nine owner, group and other bits, of which just owner read and write may be
    // set.
    const QFile::Permissions modeBits = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                        | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
                                        | QFile::WriteOther | QFile::ExeOther;
    QCOMPARE(int(QFileInfo(keyFile()).permissions() & modeBits), int(QFile::ReadOwner | QFile::WriteOwner));
    QString error;
    const std::optional<PageSigner> signer = PageSigner::fromPem(readAll(keyFile()), &error);
    QVERIFY2(signer, qPrintable(error));
    // The main key was generated without --bits, so this fixes the default size.
    QCOMPARE(signer->bits(), 2048);
    QCOMPARE(readAll(publicKeyFile()).trimmed(), signer->publicKeyHex());

    // The tool names the private key file but never shows its content.
    const QList<QByteArray> keyLines = readAll(keyFile()).split('\n');
    for (const QByteArray &line : keyLines.mid(1, 3))
        QVERIFY(!(m_keygen.out + m_keygen.err).contains(QString::fromLatin1(line)));

    // The same name without --force must be refused. Comparing the public key before and after
    // shows that the existing key was not replaced.
    const Run again = kpivraSign({"keygen", "--out", path("keys"), "--name", "main"});
    QCOMPARE(again.exitCode, 1);
    QVERIFY2(again.err.contains("exists"), qPrintable(again.err));
    QCOMPARE(PageSigner::fromPem(readAll(keyFile()), &error)->publicKeyHex(), signer->publicKeyHex());
}

// The two block columns hold what stands before and after the signature: a comment of the file's
// own language, so that the block doesn't change how the page or script behaves.
void TestKPivraSign::signedFilesVerify_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("blockStart");
    QTest::addColumn<QByteArray>("blockEnd");

    QTest::newRow("page") << "index.html" << page << QByteArray("<!-- ") << QByteArray(" -->\n");
    // The suffix decides between page and script, and its case must not matter.
    QTest::newRow("page with upper-case suffix") << "OFFER.HTM" << page << QByteArray("<!-- ") << QByteArray(" -->\n");
    // Trimmed, the page ends in "</html>", so signing has to add a line break before the block.
    QTest::newRow("page without final line break") << "last.html" << page.trimmed() << QByteArray("<!-- ")
                                                   << QByteArray(" -->\n");
    QTest::newRow("script") << "offer.js" << script << QByteArray("// ") << QByteArray("\n");
    // The block ends in a bare LF even where the content uses CR LF.
    QTest::newRow("page with CR LF line breaks") << "crlf.html" << crlfPage << QByteArray("<!-- ")
                                                 << QByteArray(" -->\n");
    QTest::newRow("script with CR LF line breaks") << "crlf.js" << crlfScript << QByteArray("// ")
                                                   << QByteArray("\n");
}

void TestKPivraSign::signedFilesVerify()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, blockStart);
    QFETCH(QByteArray, blockEnd);

    const QString file = path(name);
    QVERIFY(writeAll(file, content));
    const Run signing = kpivraSign({"sign", "--key", keyFile(), file});
    QVERIFY2(signing.exitCode == 0, qPrintable(signing.err));
    QCOMPARE(signing.out, file + ": signed\n");

    const QByteArray body = readAll(file);
    // The signature covers the digest of the content without blanks and line breaks at its ends,
    // so the page with and the page without a final line break share one signature. Comparing with
    // a signature made here requires that signing the same message twice gives the same bytes.
    const QByteArray signature = signatureBy(keyFile(), md5Hex(content.trimmed()));
    // The content must come through byte for byte. One LF is added just where the content doesn't
    // end in one: "...</html>" gets it, while "...</html>\r\n" already ends in LF and gets none.
    QCOMPARE(body, content + (content.endsWith('\n') ? "" : "\n") + blockStart + signature + blockEnd);

    const Run verifying = kpivraSign({"verify", "--public-key", publicKeyFile(), file});
    QCOMPARE(verifying.out, file + ": ok\n");
    QCOMPARE(verifying.exitCode, 0);
}

void TestKPivraSign::tamperedOrUnsignedFilesFail()
{
    const QString good = path("good.html");
    const QString tampered = path("tampered.html");
    const QString unsignedScript = path("unsigned.js");
    QVERIFY(writeAll(good, page));
    QVERIFY(writeAll(tampered, page));
    QVERIFY(writeAll(unsignedScript, script));
    // One call signs both files, so the later difference between them comes from the edit alone.
    QCOMPARE(kpivraSign({"sign", "--key", keyFile(), good, tampered}).exitCode, 0);
    const QByteArray signedBody = readAll(tampered);
    // The replacement has the same length and leaves the block untouched, as hexadecimal digits
    // can't contain "Offer". The file keeps a well-formed signature over other content.
    const QByteArray changed = QByteArray(signedBody).replace("Offer", "Offex");
    QVERIFY(writeAll(tampered, changed));

    const QByteArray changedContent = QByteArray(page).replace("Offer", "Offex").trimmed();
    // Cuts the signature out of the block: the 5 characters of "<!-- " are skipped in front and
    // the 5 of " -->" with its line break are dropped at the end.
    const QByteArray signature = signedBody.mid(signedBody.lastIndexOf("<!-- ") + 5).chopped(5);
    // A file that fails must not stop the run: there is one line per file, in argument order, and
    // a single bad file among them makes the exit status 1.
    const Run run = kpivraSign({"verify", "--public-key", publicKeyFile(), good, tampered, unsignedScript});
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.out, good + ": ok\n" + tampered + ": content changed after signing (the signature is the key's, over other content): sign it again md5:"
                          + md5Hex(changedContent) + " sign:" + signature + "\n" + unsignedScript
                          + ": no signature block\n");

    // The same file under another key (of another size), given as hexadecimal text.
    const Run otherKey = kpivraSign({"verify", "--public-key", QString::fromLatin1(readAll(otherPublicKeyFile()).trimmed()), good});
    QCOMPARE(otherKey.exitCode, 1);
    QVERIFY2(otherKey.out.startsWith(good + ": signature has the wrong length for the key md5:"),
             qPrintable(otherKey.out));
}

void TestKPivraSign::verifyNamesTheReason_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("reason");

    using pagesignature::BlockStyle;
    // The signed bodies are built in this process, so the rows can damage them at known places
    // without running the tool first.
    const QByteArray signedPage = signedBy(keyFile(), BlockStyle::Html, page);
    const QByteArray signedScript = signedBy(keyFile(), BlockStyle::Script, script);
    // The rows below count from the end of the body, so the block's ending is checked before they
    // are built.
    QVERIFY(signedPage.endsWith(" -->\n"));
    QTest::newRow("page with a script after its block")
        << "script-after.html" << signedPage + "<script>kpivra.show()</script>\n" << "bytes after the signature block";
    // The appended line is script code without a letter or digit, so a check that looks just for
    // words after the block would miss it.
    QTest::newRow("script with code on the next line")
        << "code-after.js" << signedScript + "[][(![]+[])[+[]]]()\n" << "bytes after the signature block";
    // Of the last 40 bytes, 5 are the comment's end and 35 are signature digits, so the text lands
    // inside the signature. HTML parsers also end a comment at "--!>", which would turn the rest
    // into page content, so such characters must be rejected.
    QTest::newRow("page with other characters in its signature comment")
        << "closed-early.html" << QByteArray(signedPage).insert(signedPage.size() - 40, "--!><p>x</p>")
        << "signature text holds other characters than hexadecimal digits and blanks";
    // Removes the last two digits and keeps the line break. The signature is one byte short but
    // still has an even number of digits, so the length is the reason given.
    QTest::newRow("signature cut short") << "short.js" << QByteArray(signedScript).remove(signedScript.size() - 3, 2)
                                         << "signature has the wrong length for the key";
}

// The tool prints the reason and the same explanation as the plug-in.
void TestKPivraSign::verifyNamesTheReason()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, body);
    QFETCH(QString, reason);

    const QString file = path(name);
    QVERIFY(writeAll(file, body));
    const Run run = kpivraSign({"verify", "--public-key", publicKeyFile(), file});
    // Just the beginning is compared: the digest and signature that follow differ from row to row.
    QVERIFY2(run.out.startsWith(file + ": " + reason + " md5:"), qPrintable(run.out));
    QCOMPARE(run.exitCode, 1);
}

void TestKPivraSign::signTwiceIsRefusedAndResignReplaces()
{
    const QString file = path("twice.js");
    QVERIFY(writeAll(file, script));
    QCOMPARE(kpivraSign({"sign", "--key", keyFile(), file}).exitCode, 0);
    const QByteArray once = readAll(file);

    // Without --resign a signed file is refused, and the file must stay as it was.
    const Run twice = kpivraSign({"sign", "--key", keyFile(), file});
    QCOMPARE(twice.exitCode, 1);
    QVERIFY2(twice.err.contains("already ends with a signature block"), qPrintable(twice.err));
    QCOMPARE(readAll(file), once);

    QCOMPARE(kpivraSign({"sign", "--resign", "--key", keyFile(), file}).exitCode, 0);
    // Signing again with the same key gives the identical file, which shows that the old block is
    // taken off before the new one is made and not signed as content.
    QCOMPARE(readAll(file), once);

    QCOMPARE(kpivraSign({"sign", "--resign", "--key", otherKeyFile(), file}).exitCode, 0);
    // The script itself holds no "//", and neither can a hexadecimal signature, so one match means
    // one block.
    QCOMPARE(readAll(file).count("//"), 1);
    QCOMPARE(kpivraSign({"verify", "--public-key", otherPublicKeyFile(), file}).exitCode, 0);
    QCOMPARE(kpivraSign({"verify", "--public-key", publicKeyFile(), file}).exitCode, 1);
}

void TestKPivraSign::blockThatDoesNotEndTheFileIsSignedOver_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("blockStart");

    using pagesignature::BlockStyle;
    // "2024" consists of hexadecimal digits inside a page comment, but is far too short for a
    // signature, so the comment must count as content.
    QTest::newRow("short comment with hexadecimal digits") << "dated.html" << page + "<!-- 2024 -->\n"
                                                           << QByteArray("<!-- ");
    QTest::newRow("signed page with a script after its block")
        << "script-after.html" << signedBy(keyFile(), BlockStyle::Html, page) + "<script>x()</script>\n"
        << QByteArray("<!-- ");
    // A block may be followed by one line break. The second one here turns the old block into
    // content.
    QTest::newRow("signed script with two final line breaks")
        << "two-breaks.js" << signedBy(keyFile(), BlockStyle::Script, script) + "\n" << QByteArray("// ");
}

// A file whose last block does not end it as the format requires is content to sign, not a file
// that is already signed.
void TestKPivraSign::blockThatDoesNotEndTheFileIsSignedOver()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, blockStart);

    const QString file = path(name);
    QVERIFY(writeAll(file, content));
    const Run signing = kpivraSign({"sign", "--key", keyFile(), file});
    QVERIFY2(signing.exitCode == 0, qPrintable(signing.err));
    // The old block must survive in front of the new one. All rows end in a line break, so nothing
    // is inserted between the content and the new block.
    QVERIFY(readAll(file).startsWith(content + blockStart));
    QCOMPARE(kpivraSign({"verify", "--public-key", publicKeyFile(), file}).out, file + ": ok\n");
}

void TestKPivraSign::outputLeavesTheSourceAlone()
{
    const QString source = path("source.html");
    const QString target = path("out/signed.html");
    QVERIFY(writeAll(source, page));
    // The test makes the folder for the target before the run, so this case doesn't cover a
    // missing one.
    QVERIFY(QDir().mkpath(path("out")));
    const Run run = kpivraSign({"sign", "--key", keyFile(), "--output", target, source});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(readAll(source), page);
    QCOMPARE(kpivraSign({"verify", "--public-key", publicKeyFile(), target}).exitCode, 0);
}

// In this table exit status 1 goes with a file that can't be read, signed or written, and 2 with
// an unusable key or command line.
void TestKPivraSign::signErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("fileSizeLimit"); // bytes a file the tool writes may hold; 0: no limit

    QVERIFY(writeAll(path("notes.txt"), "notes\n"));
    // Two line breaks trim to nothing, which leaves no content to sign.
    QVERIFY(writeAll(path("empty.html"), "\n\n"));
    QVERIFY(writeAll(path("ok.html"), page));
    const QString key = keyFile();
    QTest::newRow("not a page") << QStringList{"sign", "--key", key, path("notes.txt")} << 1
                                << "not a page or script" << 0;
    QTest::newRow("missing file") << QStringList{"sign", "--key", key, path("missing.html")} << 1 << "cannot read" << 0;
    QTest::newRow("nothing to sign") << QStringList{"sign", "--key", key, path("empty.html")} << 1
                                     << "nothing to sign" << 0;
    QTest::newRow("public key as private key") << QStringList{"sign", "--key", publicKeyFile(), path("ok.html")}
                                               << 2 << "not an unencrypted PKCS #8 PEM key" << 0;
    QTest::newRow("missing key file") << QStringList{"sign", "--key", path("none.key"), path("ok.html")} << 2
                                      << "cannot read" << 0;
    QTest::newRow("no key") << QStringList{"sign", path("ok.html")} << 2 << "needs --key" << 0;
    QTest::newRow("--output with two files")
        << QStringList{"sign", "--key", key, "--output", path("x.html"), path("ok.html"), path("ok.html")} << 2
        << "--output takes exactly one FILE" << 0;
    QTest::newRow("keygen: bits out of range") << QStringList{"keygen", "--bits", "256", "--out", path("k")} << 2
                                               << "--bits" << 0;
    // The limit equals the page's 41 bytes. The signed file needs those and the block, so the
    // write has to fail, and ok.html must keep its old content.
    QTest::newRow("full disk") << QStringList{"sign", "--key", key, path("ok.html")} << 1 << ": File too large"
                               << int(page.size());
    // The path and base name point back at the main key itself. --force is needed to get past the
    // check for existing files, so that the run fails at the write; the PEM text is longer than
    // 100 bytes.
    QTest::newRow("full disk for the key")
        << QStringList{"keygen", "--force", "--out", QFileInfo(key).path(), "--name", QFileInfo(key).baseName()} << 1
        << ": File too large" << 100;
    QTest::newRow("unknown command") << QStringList{"sigh"} << 2 << "unknown command" << 0;
}

void TestKPivraSign::signErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, error);
    QFETCH(int, fileSizeLimit);

    const QByteArray before = readAll(path("ok.html"));
    const QByteArray keyBefore = readAll(keyFile());
    std::optional<FileSizeLimit> full;
    // A limit of 0 creates no limit object. Where the system can't set one, the row is skipped,
    // since the write would then succeed.
    if (fileSizeLimit > 0 && !full.emplace(quint64(fileSizeLimit)).active())
        QSKIP("no file size limit on this system");
    const Run run = kpivraSign(arguments);
    // Ends the limit before the checks, so that it spans the tool's run and no more.
    full.reset();
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(run.err.contains(error), qPrintable(run.err));
    // Checked for every row: a failed command must leave both the page and the private key as they
    // were. The later tests still sign with that key.
    QCOMPARE(readAll(path("ok.html")), before);
    QCOMPARE(readAll(keyFile()), keyBefore);
}

// Here 0 means the signature fits, 1 that it doesn't, and 2 that the question itself was unusable:
// an option missing, given twice over, unknown or not decodable.
void TestKPivraSign::checkExitStatus_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");

    const QByteArray message = md5Hex("checked content");
    const QString signature = QString::fromLatin1(signatureBy(keyFile(), message));
    const QString key = publicKeyFile();
    const QString keyText = QString::fromLatin1(readAll(key).trimmed());
    const QString text = QString::fromLatin1(message);
    // Hexadecimal of the message's own characters: the 32 characters become 64 digits, which must
    // decode to the same message that --message passes as text.
    const QString hex = QString::fromLatin1(message.toHex());
    QTest::newRow("valid") << QStringList{"check", "--public-key", key, "--message", text, "--signature", signature} << 0;
    QTest::newRow("valid, key as text, message as hex")
        << QStringList{"check", "--public-key", keyText, "--message-hex", hex, "--signature", signature} << 0;
    QTest::newRow("other message")
        << QStringList{"check", "--public-key", key, "--message", text + "0", "--signature", signature} << 1;
    QTest::newRow("other key") << QStringList{"check", "--public-key", otherPublicKeyFile(), "--message", text,
                                              "--signature", signature} << 1;
    QTest::newRow("signature cut short")
        << QStringList{"check", "--public-key", key, "--message", text, "--signature", signature.chopped(2)} << 1;
    QTest::newRow("no signature") << QStringList{"check", "--public-key", key, "--message", text} << 2;
    QTest::newRow("no message") << QStringList{"check", "--public-key", key, "--signature", signature} << 2;
    QTest::newRow("two messages") << QStringList{"check", "--public-key", key, "--message", text,
                                                 "--message-hex", hex, "--signature", signature} << 2;
    // Three digits don't make whole bytes, so this is a usage error and not a signature that
    // fails.
    QTest::newRow("odd message hex") << QStringList{"check", "--public-key", key, "--message-hex", "abc",
                                                    "--signature", signature} << 2;
    QTest::newRow("key not hex") << QStringList{"check", "--public-key", "no-such-key", "--message", text,
                                                "--signature", signature} << 2;
    // Well-formed hexadecimal alone is not enough: two bytes that hold no key also count as a
    // usage error.
    QTest::newRow("key hex but not a key") << QStringList{"check", "--public-key", "00ff", "--message", text,
                                                          "--signature", signature} << 2;
    QTest::newRow("unknown option") << QStringList{"check", "--frobnicate"} << 2;
}

void TestKPivraSign::checkExitStatus()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);

    const Run run = kpivraSign(arguments);
    QVERIFY2(run.exitCode == exitCode, qPrintable(run.out + run.err));
}

// Findings go to standard output, while the summary and errors go to standard error, so the two
// have columns of their own.
void TestKPivraSign::lint_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");

    const QString site = path(QStringLiteral("site"));
    QVERIFY(QDir().mkpath(site + QLatin1String("/offer")));
    // The handler stands on the second line, which is where the ":2:" in the expected finding
    // comes from.
    QVERIFY(writeAll(site + QLatin1String("/offer/index.html"), "<!DOCTYPE html>\n<body onload=\"go()\">\n"));
    QVERIFY(writeAll(site + QLatin1String("/offer/card.css"), "/* plain */\n"));
    const QString clean = path(QStringLiteral("clean"));
    QVERIFY(QDir().mkpath(clean));
    QVERIFY(writeAll(clean + QLatin1String("/index.html"), page));
    const QString evaluating = path(QStringLiteral("evaluating"));
    QVERIFY(QDir().mkpath(evaluating));
    QVERIFY(writeAll(evaluating + QLatin1String("/offer.js"), "eval('1');\n"));

    // As the build publishes them, with the TypeScript sample compiled.
    QTest::newRow("the sample pages") << QStringList{"lint", KPIVRA_PAGE_SITE_DIR} << 0 << "" << "kpivra-sign: lint: no findings\n";
    // Two folders in one run: the clean one adds no line, and the summary counts over both.
    QTest::newRow("a finding")
        << QStringList{"lint", clean, site} << 1
        << site + "/offer/index.html:2: inline-handler: onload=\"...\" does not run under the page's policy; "
                  "attach it with addEventListener\n"
        << "kpivra-sign: lint: 1 finding\n";
    QTest::newRow("eval") << QStringList{"lint", evaluating} << 1
                          << evaluating + "/offer.js:1: eval: eval throws under the page's policy\n"
                          << "kpivra-sign: lint: 1 finding\n";
    QTest::newRow("eval allowed") << QStringList{"lint", "--allow-eval", evaluating} << 0 << ""
                                  << "kpivra-sign: lint: no findings\n";
    QTest::newRow("not a directory") << QStringList{"lint", clean + "/index.html"} << 2 << ""
                                     << "kpivra-sign: lint: not a directory: " + clean + "/index.html (see kpivra-sign --help)\n";
    QTest::newRow("no directory") << QStringList{"lint"} << 2 << ""
                                  << "kpivra-sign: lint needs at least one DIR (see kpivra-sign --help)\n";
}

// The tool's side of the check before publishing: one line per finding, its summary and exit
// status; the sample pages pass.
void TestKPivraSign::lint()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);

    const Run run = kpivraSign(arguments);
    QCOMPARE(run.exitCode, exitCode);
    // Both streams are compared whole, so an extra or a missing line fails as well.
    QCOMPARE(run.out, out);
    QCOMPARE(run.err, err);
}


// One command publishes a site: scripts signed, each page signed with the pins of what it
// loads (what its style sheet names too), a file signed before kept byte for byte; verify then
// passes the pages, and names what a page loads unpinned.
void TestKPivraSign::publishPinsWhatPagesLoad()
{
    const QString site = path(QStringLiteral("publish/site"));
    const QString out = path(QStringLiteral("publish/out"));
    // The address is relative to the style sheet, not to the page: img/bg.png named in
    // css/card.css is css/img/bg.png in the site, and that is the name its pin must carry.
    const QByteArray css = "p { background: url(img/bg.png) }\n";
    const QByteArray signedBefore = signedBy(keyFile(), pagesignature::BlockStyle::Script, script);
    QVERIFY(QDir().mkpath(site + QStringLiteral("/css/img")) && QDir().mkpath(site + QStringLiteral("/js")));
    // The attributes come unquoted, in single and in double quotes, so the search for references
    // has to handle all three forms.
    QVERIFY(writeAll(site + QStringLiteral("/index.html"),
                     "<html><head><link rel=stylesheet href='css/card.css'></head><body><img src=\"logo.png\">"
                     "<img src='http://elsewhere.example/x.png'><script src='js/app.js'></script>"
                     "<script src='js/old.js'></script></body></html>\n"));
    QVERIFY(writeAll(site + QStringLiteral("/css/card.css"), css));
    QVERIFY(writeAll(site + QStringLiteral("/css/img/bg.png"), "bg"));
    QVERIFY(writeAll(site + QStringLiteral("/logo.png"), "logo"));
    QVERIFY(writeAll(site + QStringLiteral("/js/app.js"), script));
    QVERIFY(writeAll(site + QStringLiteral("/js/old.js"), signedBefore));

    // The output folder doesn't exist yet, so publish has to create it.
    const Run publishing = kpivraSign({"publish", "--key", keyFile(), "--output", out, site});
    QVERIFY2(publishing.exitCode == 0, qPrintable(publishing.err));
    // The report is in path order. The 5 pins are the style sheet, the logo, the two scripts and
    // the background image. The address on another host gets no pin, but is reported and doesn't
    // make the command fail.
    QCOMPARE(publishing.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts),
             (QStringList{"css/card.css: copied", "css/img/bg.png: copied",
                          "index.html: signed with 5 pins; not pinned (outside the site): http://elsewhere.example/x.png",
                          "js/app.js: signed", "js/old.js: already signed, copied as it is", "logo.png: copied"}));
    QCOMPARE(readAll(out + QStringLiteral("/js/old.js")), signedBefore);
    const QByteArray appJs = readAll(out + QStringLiteral("/js/app.js"));
    QCOMPARE(appJs, signedBy(keyFile(), pagesignature::BlockStyle::Script, script));
    const QByteArray index = readAll(out + QStringLiteral("/index.html"));
    // References in the page come first, in page order, then the one found through the style
    // sheet. The pin of app.js is over its signed bytes, so scripts must be signed before the page
    // that pins them.
    QCOMPARE(pagepins::declaredBy(index),
             (QList<pagepins::Pin>{{"css/card.css", pagepins::digestOf(css)},
                                   {"logo.png", pagepins::digestOf("logo")},
                                   {"js/app.js", pagepins::digestOf(appJs)},
                                   {"js/old.js", pagepins::digestOf(signedBefore)},
                                   {"css/img/bg.png", pagepins::digestOf("bg")}}));

    const QString published = out + QStringLiteral("/index.html");
    Run verifying = kpivraSign({"verify", "--public-key", publicKeyFile(), published});
    // The signature itself is good, yet verify fails the page because of the outside image that
    // publish could not pin.
    QCOMPARE(verifying.out, published + ": unpinned reference http://elsewhere.example/x.png\n");
    QCOMPARE(verifying.exitCode, 1);

    // A page signed by hand, without pins: verify names each file it loads unpinned, scripts
    // aside (a signed script loads without a pin).
    const QString unpinned = path(QStringLiteral("unpinned.html"));
    // Four references, two of them reported: the style sheet and the image named in the inline
    // style. The script is exempt, and a link to "#top" loads nothing.
    QVERIFY(writeAll(unpinned, "<link rel=stylesheet href=a.css><style>p { background: url('b.png') }</style>"
                               "<script src=c.js></script><a href='#top'>top</a>\n"));
    QCOMPARE(kpivraSign({"sign", "--key", keyFile(), unpinned}).exitCode, 0);
    verifying = kpivraSign({"verify", "--public-key", publicKeyFile(), unpinned});
    QCOMPARE(verifying.out, unpinned + ": unpinned reference a.css, unpinned reference b.png\n");
    QCOMPARE(verifying.exitCode, 1);
}

void TestKPivraSign::publishErrors_data()
{
    QTest::addColumn<QStringList>("arguments"); // SITE and OUT stand for the test's folders
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("error");

    QTest::newRow("a page names a file the site lacks") << QStringList{"publish", "--key", "KEY", "--output", "OUT", "SITE"}
                                                        << 1 << "index.html names missing.css, which the site does not hold";
    QTest::newRow("no output") << QStringList{"publish", "--key", "KEY", "SITE"} << 2 << "publish needs --key PRIVATE and --output DIR";
    QTest::newRow("two sites") << QStringList{"publish", "--key", "KEY", "--output", "OUT", "SITE", "SITE"} << 2
                               << "publish takes exactly one SITE folder";
    // The key file stands in for a path that exists but is not a folder.
    QTest::newRow("site is no folder") << QStringList{"publish", "--key", "KEY", "--output", "OUT", "KEY"} << 1
                                       << "is not a directory";
}

void TestKPivraSign::publishErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, error);

    const QString site = path(QStringLiteral("broken-site"));
    QVERIFY(QDir().mkpath(site));
    QVERIFY(writeAll(site + QStringLiteral("/index.html"), "<link rel=stylesheet href=missing.css>\n"));
    arguments.replaceInStrings(QStringLiteral("SITE"), site);
    arguments.replaceInStrings(QStringLiteral("OUT"), path(QStringLiteral("broken-out")));
    arguments.replaceInStrings(QStringLiteral("KEY"), keyFile());
    const Run run = kpivraSign(arguments);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(run.err.contains(error), qPrintable(run.err));
}

// Supplies main() with a QCoreApplication, so the tests run without a display.
QTEST_GUILESS_MAIN(TestKPivraSign)
// Each command's help names what it takes after its options as it takes it.
void TestKPivraSign::commandHelp_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("usage");    // the usage line
    QTest::addColumn<QString>("argument"); // its entry under "Arguments:", name and description

    QTest::newRow("publish") << "publish" << "[options] publish --key PRIVATE --output DIR SITE\n"
                             << "SITE The site folder.";
    QTest::newRow("lint") << "lint" << "[options] lint [--allow-eval] DIR...\n" << "DIR Site folders to check.";
    QTest::newRow("sign") << "sign" << "[options] sign --key PRIVATE [--resign] [--output PATH] FILE...\n"
                          << "FILE Pages and scripts to sign.";
}

void TestKPivraSign::commandHelp()
{
    QFETCH(QString, command);
    QFETCH(QString, usage);
    QFETCH(QString, argument);

    const Run run = kpivraSign({command, QStringLiteral("--help")});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains(usage), qPrintable(run.out));
    // Splits "SITE The site folder." at the first blank into name and description. The group in
    // the middle lets other entries, each indented by two blanks, stand before it, and " +"
    // accepts whatever padding aligns the columns. Both parts are escaped, as the descriptions
    // contain dots and DIR or FILE must match literally.
    const QRegularExpression entry(QStringLiteral("\nArguments:\n(  .*\n)*  %1 +%2\n")
                                       .arg(QRegularExpression::escape(argument.section(QLatin1Char(' '), 0, 0)),
                                            QRegularExpression::escape(argument.section(QLatin1Char(' '), 1))));
    QVERIFY2(entry.match(run.out).hasMatch(), qPrintable(run.out));
}

#include "tst_kpivrasign.moc"
