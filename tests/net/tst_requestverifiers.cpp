/*
 * Runs the page and script verifiers directly, on bodies signed with the build's own key and on
 * altered copies of them. The tests compare verdicts, the info text, log records and the debugging
 * copies written beside them, then try the verifiers on several threads and on the sample pages of
 * the build. The signer and the log file are set up once for all tests. The current directory and
 * the logging switch belong to the whole process, so init() and cleanup() set and restore them
 * around each test.
 */
#include "buildsettings.h"
#include "base/logstream.h"
#include "filesizelimit.h"
#include "host/hostlog.h"
#include "net/contentverification.h"
#include "net/kpivrarequesthtmlverifier.h"
#include "net/kpivrarequestjsverifier.h"
#include "net/pagesigner.h"
#include "outputfiles.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace {

// Chooses the verifier in makeVerifier() and serves as a column type in the data tables.
enum class Kind { Page, Script };

// Gives a new verifier on every call, so that no test, and no thread, shares one with another.
std::unique_ptr<IKOrvelRequestVerifier> makeVerifier(Kind kind)
{
    if (kind == Kind::Page)
        return std::make_unique<KPivraRequestHtmlVerifier>();
    return std::make_unique<KPivraRequestJsVerifier>();
}

// Lower-case hexadecimal, the form in which digests appear in the info text, in log records and as
// names of the debugging copies.
QByteArray md5Hex(const QByteArray &text)
{
    return QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex();
}

// A file that can't be opened reads as empty, just like an empty one. Callers that must tell the
// two apart check for the file's existence first.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The final line end is deliberate: digests are taken over the trimmed content, so it must not
// affect them.
const QByteArray page = "<html><body><p>A new offer</p></body></html>\n";
// Contains the digit 1 once, which the tests change to 2 to get altered content.
const QByteArray script = "window.offer = function () { return 1; };\n";
// Code that runs although it holds no hexadecimal digit.
const QByteArray codeAfterBlock = "[][(![]+[])[+[]]+(![]+[])[!+[]+!+[]]]()";

} // namespace

// Needed to use Kind in addColumn() and QFETCH. The macro specializes a Qt template and so must
// stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Kind)

class TestRequestVerifiers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void verify_data();
    void verify();
    void logRecord_data();
    void logRecord();
    void dumpReplacesEarlierContent_data();
    void dumpReplacesEarlierContent();
    void dumpWritesNothingWithLoggingOff();
    void concurrentVerification();
    void builtSamplePagesVerify();

private:
    // Signed with the build's signing key, which matches the built-in public key.
    QByteArray signedPage() const { return m_signer->signContent(pagesignature::BlockStyle::Html, page); }
    QByteArray signedScript() const { return m_signer->signContent(pagesignature::BlockStyle::Script, script); }
    // Signs the digest of the trimmed content, not the content itself. The expected texts compare
    // this with the signature inside signedPage() or signedScript(), which works only while
    // signing the same message twice gives the same bytes.
    QByteArray signatureOf(const QByteArray &content) const { return m_signer->signMessage(md5Hex(content.trimmed())); }
    // Leaves the signed part and its block untouched, so the signature still fits and only the
    // added bytes can cause a refusal.
    QByteArray pageWithScriptAfterBlock() const { return signedPage() + "<script>kpivra.show()</script>\n"; }
    QByteArray scriptWithCodeAfterBlock() const { return signedScript() + codeAfterBlock + "\n"; }

    // Empty until initTestCase() has read the key. The helpers above dereference it without a
    // check, so they must not be called earlier.
    std::optional<PageSigner> m_signer;
    QTemporaryDir m_dir;
    QString m_logFile;
    QString m_previousDirectory;
};

// If a check fails here, QtTest skips the test functions, so none of them runs without a signer.
void TestRequestVerifiers::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QString error;
    m_signer = PageSigner::fromPem(readAll(QStringLiteral(KPIVRA_PAGE_SIGNING_KEY)), &error);
    QVERIFY2(m_signer, qPrintable(QStringLiteral(KPIVRA_PAGE_SIGNING_KEY) + QStringLiteral(": ") + error));
    // The verifiers use the public key built into the program. With a key pair that does not
    // match, every valid body would be refused, so this reports the cause at the start. The
    // configured key may be in upper case, hence toLower().
    QVERIFY2(m_signer->publicKeyHex() == QByteArray(buildsettings::pagePublicKey).toLower(),
             "KPIVRA_PAGE_SIGNING_KEY does not belong to KPIVRA_PAGE_PUBLIC_KEY");
    m_logFile = m_dir.filePath(QStringLiteral("host.log"));
    HostLog::setLogFile(m_logFile);
}

// Each test runs in an empty current directory, where debugging copies land.
void TestRequestVerifiers::init()
{
    m_previousDirectory = QDir::currentPath();
    // Function and row name together give each run its own directory, for example verify-page
    // changed. A test without rows has no tag, and its directory name ends with the hyphen.
    const QString directory = m_dir.filePath(QString::fromLatin1(QTest::currentTestFunction()) + QLatin1Char('-')
                                             + QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(QDir().mkpath(directory));
    QVERIFY(QDir::setCurrent(directory));
    // The log path is shared by all tests, so records of the previous one are removed here. Tests
    // can then compare the complete log, or check that no log exists.
    QFile::remove(m_logFile);
}

// Runs after a failed test too, so logging never stays on for the next one.
void TestRequestVerifiers::cleanup()
{
    LogStream::setLogEnabled(false);
    // The process has to leave the test's directory, because some systems can't remove a directory
    // that is in use as the current one.
    QDir::setCurrent(m_previousDirectory);
}

void TestRequestVerifiers::verify_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("extraInfo");

    // Builds the info text expected once a signature block has been found: the digest of the
    // content as received, then the signature as it stands in the block.
    const auto located = [](const QByteArray &content, const QByteArray &signature) {
        return QStringLiteral(" md5:") + QString::fromLatin1(md5Hex(content.trimmed())) + QStringLiteral(" sign:")
               + QString::fromLatin1(signature);
    };
    const QByteArray pageSignature = signatureOf(page);
    const QByteArray scriptSignature = signatureOf(script);
    const QByteArray changedPage = QByteArray(page).replace("new", "old");
    const QByteArray changedScript = QByteArray(script).replace("1", "2");

    QTest::newRow("page") << Kind::Page << signedPage() << true << located(page, pageSignature);
    QTest::newRow("script") << Kind::Script << signedScript() << true << located(script, scriptSignature);
    // The digest in the info text is that of the changed content and the signature is still the
    // original one, which is exactly why the two do not fit.
    QTest::newRow("page changed") << Kind::Page << QByteArray(signedPage()).replace("new", "old") << false
                                  << located(changedPage, pageSignature);
    // Replaces 1 together with its semicolon, because the signature in the signed text may itself
    // contain the digit 1 and must stay as it is.
    QTest::newRow("script changed") << Kind::Script << QByteArray(signedScript()).replace("1;", "2;") << false
                                    << located(changedScript, scriptSignature);
    // The block of the other format is not recognized, so the result is the same as for a body
    // with no signature at all.
    QTest::newRow("script given to the page verifier") << Kind::Page << signedScript() << false
                                                       << QStringLiteral("sign pos not find");
    QTest::newRow("page given to the script verifier") << Kind::Script << signedPage() << false
                                                       << QStringLiteral("sign pos not find");
    QTest::newRow("unsigned page") << Kind::Page << page << false << QStringLiteral("sign pos not find");
    // The info text equals that of the valid page. Only the verdict shows that something follows
    // the block.
    QTest::newRow("page with a script after its block") << Kind::Page << pageWithScriptAfterBlock() << false
                                                        << located(page, pageSignature);
    // In a script the text after the signature is reported as part of it, without the last line
    // end. For a page it is left out, as the row above shows.
    QTest::newRow("script with code after its line") << Kind::Script << scriptWithCodeAfterBlock() << false
                                                     << located(script, scriptSignature + "\n" + codeAfterBlock);
}

void TestRequestVerifiers::verify()
{
    QFETCH(Kind, kind);
    QFETCH(QByteArray, body);
    QFETCH(bool, valid);
    QFETCH(QString, extraInfo);

    // Starts with old text, so that a verifier that appends to the string or leaves it alone is
    // noticed.
    QString info = QStringLiteral("left over from an earlier verification");
    QCOMPARE(makeVerifier(kind)->verify(body, info), valid);
    QCOMPARE(info, extraInfo);
}

void TestRequestVerifiers::logRecord_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("records");
    QTest::addColumn<QStringList>("copies");

    // A failure ends with its reason.
    const auto record = [](const char *tag, const QByteArray &content, const QByteArray &signature,
                           const char *reason = nullptr) {
        // Builds one record: tag, digest, true or false, signature, and the reason on failure,
        // each followed by a space. A valid record therefore ends with the space after its
        // signature.
        return QStringList{QLatin1String(tag) + QLatin1Char(' ') + QString::fromLatin1(md5Hex(content.trimmed()))
                           + (reason ? QStringLiteral(" false ") : QStringLiteral(" true "))
                           + QString::fromLatin1(signature) + QLatin1Char(' ')
                           + (reason ? QLatin1String(reason) + QLatin1Char(' ') : QString())};
    };
    // The copy is named after the digest of the trimmed content, although it holds the whole body
    // with its signature block.
    const auto copyOf = [](const QByteArray &content) {
        return QStringList{QString::fromLatin1(md5Hex(content.trimmed()))};
    };
    const QByteArray changedScript = QByteArray(script).replace("1;", "2;");
    QTest::newRow("valid page") << Kind::Page << signedPage()
                                << record("KPivraRequestHtmlVerifier::verify", page, signatureOf(page))
                                << copyOf(page);
    QTest::newRow("changed script") << Kind::Script << QByteArray(signedScript()).replace("1;", "2;")
                                    << record("KPivraRequestJsVerifier::verify", changedScript,
                                              signatureOf(script), "content changed after signing (the signature is the key's, over other content): sign it again")
                                    << copyOf(changedScript);
    QTest::newRow("page with a script after its block")
        << Kind::Page << pageWithScriptAfterBlock()
        << record("KPivraRequestHtmlVerifier::verify", page, signatureOf(page), "bytes after the signature block")
        << copyOf(page);
    // Without a block there is no content to take a digest of, so the record has neither digest
    // nor signature and no copy is written.
    QTest::newRow("no block") << Kind::Page << page
                              << QStringList{QStringLiteral("KPivraRequestHtmlVerifier::verify false no signature block ")}
                              << QStringList();
}

// With logging on, every check leaves one log record, and a located block a debugging copy of
// the whole body named after its digest.
void TestRequestVerifiers::logRecord()
{
    QFETCH(Kind, kind);
    QFETCH(QByteArray, body);
    QFETCH(QStringList, records);
    QFETCH(QStringList, copies);

    // Has to come before verify(), since both the record and the copy depend on this switch.
    // cleanup() turns it off again.
    LogStream::setLogEnabled(true);
    QString info;
    makeVerifier(kind)->verify(body, info);
    QCOMPARE(hostLogRecords(m_logFile), records);
    // Compares the entire directory, so an unexpected extra file fails the test as well as a
    // missing copy.
    QCOMPARE(QDir::current().entryList(QDir::Files), copies);
    for (const QString &copy : copies)
        QCOMPARE(readAll(copy), body);
}

void TestRequestVerifiers::dumpReplacesEarlierContent_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("fileSizeLimit"); // bytes a file may hold meanwhile; 0: no limit
    QTest::addColumn<QByteArray>("copy");   // what the file holds afterwards

    const QByteArray earlier(4096, 'x');
    // Ten bytes replace 4096. If the old file were only overwritten from its start, the rest of it
    // would remain after the new text.
    QTest::newRow("shorter") << QByteArray("short body") << 0 << QByteArray("short body");
    // The new body of 8192 bytes goes over the limit of 6000, so writing it fails part of the way.
    // The earlier 4096 bytes must then still be there, complete.
    QTest::newRow("full disk") << QByteArray(8192, 'y') << 6000 << earlier;
}

void TestRequestVerifiers::dumpReplacesEarlierContent()
{
    QFETCH(QByteArray, body);
    QFETCH(int, fileSizeLimit);
    QFETCH(QByteArray, copy);
    LogStream::setLogEnabled(true);
    // Serves only as the file name here. Using it for both calls makes the second one meet the
    // file of the first.
    const QByteArray digest = md5Hex("same digest");
    QVERIFY(dumpVerifiedContent(digest, QByteArray(4096, 'x')));
    bool written = false;
    {
        // The limit applies only inside this block, so that it is lifted before the results are
        // read and reported. It stays empty in rows with a limit of 0.
        std::optional<FileSizeLimit> full;
        if (fileSizeLimit > 0 && !full.emplace(quint64(fileSizeLimit)).active())
            QSKIP("no file size limit on this system");
        written = dumpVerifiedContent(digest, body);
    }
    QCOMPARE(written, fileSizeLimit == 0);
    QCOMPARE(readAll(QString::fromLatin1(digest)), copy);
    // Hidden files are listed too, so a temporary file left behind under a name containing the
    // digest would show up as a second entry.
    QCOMPARE(QDir::current().entryList(QDir::Files | QDir::Hidden).filter(QString::fromLatin1(digest)),
             QStringList{QString::fromLatin1(digest)});
}

// Tries both ways to a copy, through a verifier and by a direct call. Neither may leave a file
// while logging is off.
void TestRequestVerifiers::dumpWritesNothingWithLoggingOff()
{
    QString info;
    QVERIFY(KPivraRequestHtmlVerifier().verify(signedPage(), info));
    dumpVerifiedContent(md5Hex("direct"), "body");
    QCOMPARE(QDir::current().entryList(QDir::Files), QStringList());
    // init() has removed the log, so the file would exist only if something had been written
    // during this test.
    QVERIFY(!QFile::exists(m_logFile));
}

// Verifiers running at once on several threads each reach their own correct verdict.
void TestRequestVerifiers::concurrentVerification()
{
    struct Case
    {
        Kind kind;
        QByteArray body;
        bool valid;
    };
    // Two valid and two altered bodies, all built before the threads start. The threads only read
    // them, so no lock is needed.
    const std::vector<Case> cases = {
        {Kind::Page, signedPage(), true},
        {Kind::Script, signedScript(), true},
        {Kind::Page, QByteArray(signedPage()).replace("new", "old"), false},
        {Kind::Script, QByteArray(signedScript()).replace("1;", "2;"), false},
    };
    constexpr int threadCount = 8;
    constexpr int rounds = 25;
    std::atomic<int> verified{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        // The thread number is captured by value because the loop goes on changing it. Everything
        // else is taken by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int round = 0; round < rounds; ++round) {
                // Each thread starts one case further on: in round 0, thread 0 takes the valid
                // page, thread 1 the valid script, and thread 4 the valid page again. Different
                // kinds and verdicts thus overlap.
                const Case &c = cases[size_t(t + round) % cases.size()];
                QString info;
                // Mistakes are counted instead of checked on the spot: a failing QtTest macro
                // would merely return from the lambda. The macros run in the test's own thread,
                // after the join.
                if (makeVerifier(c.kind)->verify(c.body, info) != c.valid)
                    ++wrong;
                ++verified;
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    // Shows that all 8 times 25, or 200, checks really ran. Otherwise a count of no mistakes would
    // prove nothing.
    QCOMPARE(verified.load(), threadCount * rounds);
    QCOMPARE(wrong.load(), 0);
}

// The build copies the sample pages into its tree and signs every page and script there with
// the signing key; other files are copied as they are. TypeScript is compiled into a signed
// script of the same name, when the build has a compiler.
void TestRequestVerifiers::builtSamplePagesVerify()
{
    const QDir sources(QStringLiteral(KPIVRA_PAGES_SOURCE_DIR));
    const QDir built(QStringLiteral(KPIVRA_SIGNED_PAGES_DIR));
    int verifiedFiles = 0;
    QDirIterator it(sources.path(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString relative = sources.relativeFilePath(it.next());
        const QByteArray source = readAll(it.filePath());
        if (relative.endsWith(QLatin1String(".ts"))) {
            // Removes the three characters of .ts, so menu.ts would become menu.js in the same
            // subdirectory.
            const QString compiled = built.filePath(relative.chopped(3) + QLatin1String(".js"));
            // The script must exist if a compiler was configured and must be absent if not, so
            // both kinds of build are tested.
            QCOMPARE(QFile::exists(compiled), !QByteArray(KPIVRA_PAGE_TSC).isEmpty());
            QVERIFY(!QFile::exists(built.filePath(relative)));
            QString info;
            if (QFile::exists(compiled))
                QVERIFY2(makeVerifier(Kind::Script)->verify(readAll(compiled), info), qPrintable(compiled + QLatin1Char(':') + info));
            // Compiled output differs from its source by nature, so the comparison of contents
            // further down does not apply.
            continue;
        }
        const QString builtPath = built.filePath(relative);
        QVERIFY2(QFile::exists(builtPath), qPrintable(builtPath + QStringLiteral(" was not built")));
        const QByteArray body = readAll(builtPath);

        // Stays empty for files that are neither script nor page. These carry no signature and
        // have to match their source byte for byte.
        std::optional<Kind> kind;
        if (relative.endsWith(QLatin1String(".js")))
            kind = Kind::Script;
        else if (relative.endsWith(QLatin1String(".html")) || relative.endsWith(QLatin1String(".htm")))
            kind = Kind::Page;
        if (!kind) {
            QVERIFY2(body == source, qPrintable(relative + QStringLiteral(" differs from its source")));
            continue;
        }
        QString info;
        QVERIFY2(makeVerifier(*kind)->verify(body, info), qPrintable(relative + QLatin1Char(':') + info));
        // Finds the block again to get at the signed content. The body has just passed
        // verification, so the result is used below without a test for a missing block.
        const auto block = pagesignature::findBlock(
            *kind == Kind::Page ? pagesignature::BlockStyle::Html : pagesignature::BlockStyle::Script, body);
        // A page's signed content is its source with the declaration of its pins after it.
        QByteArray content = block->content;
        // Cuts at the last occurrence, since the declaration stands at the end of the content.
        // Every page needs one: without it lastIndexOf() gives -1, left() then returns nothing and
        // the comparison fails.
        if (*kind == Kind::Page)
            content = content.left(content.lastIndexOf("<!--kpivra-pins"));
        // Both sides are trimmed because white space at the ends is not part of what the signature
        // covers.
        QVERIFY2(content.trimmed() == source.trimmed(),
                 qPrintable(relative + QStringLiteral(": signed content differs from its source")));
        ++verifiedFiles;
    }
    // Keeps the test from passing on an empty or wrong source directory. Plain copies and
    // TypeScript files do not add to the count.
    QVERIFY2(verifiedFiles > 0, "no sample page or script to check");
}

// Runs with a core application only, so no display is needed. The moc output follows because the
// class is declared in this source file.
QTEST_GUILESS_MAIN(TestRequestVerifiers)
#include "tst_requestverifiers.moc"
