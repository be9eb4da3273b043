// kpivra-sign: makes page-signing keys, signs pop-up pages and scripts, and checks signatures
// with the same code the plug-in verifies them with.

#include "net/pagelint.h"
#include "net/pagepins.h"
#include "net/sitepublisher.h"
#include "net/pagesignature.h"
#include "net/pagesigner.h"
#include "platform/filereplace.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <QUrl>

#include <algorithm>
#include <optional>

namespace {

using pagesignature::BlockStyle;

// Exit statuses besides 0: the command ran and something failed; the command could not run as
// asked (options, keys).
constexpr int exitFailure = 1;
// Keeps "the key could not be used" apart from "the file failed": check returns 1 for a signature
// that is not valid but 2 for a public key that does not load, so a script can tell the two by the
// status alone.
constexpr int exitUsage = 2;

// Both bounds are themselves accepted: keygen refuses 511 and 16385, and takes 512 and 16384.
constexpr int minimumKeyBits = 512;
constexpr int maximumKeyBits = 16384;
// Serves as keygen's default size and as the limit below which it warns, so 2047 gives a warning
// and 2048 none. The help text of --bits spells the default out as 2048 and has to change with it.
constexpr int recommendedKeyBits = 2048;

// Goes to stdout when help is asked for and to stderr when the command is missing or unknown. The
// command list repeats by hand what main() dispatches on, and the last sentence repeats the values
// of exitFailure and exitUsage, so a change to either belongs here too.
const char overview[] =
    "usage: kpivra-sign COMMAND [options] [FILE...]\n"
    "\n"
    "Signs pop-up pages and scripts for the kpivra plug-in and checks their signatures.\n"
    "\n"
    "Commands:\n"
    "  keygen   make a key pair: a private key file and the public key as the build setting takes it\n"
    "  sign     append a signature block to pages (.html, .htm) and scripts (.js)\n"
    "  publish  sign a whole site folder: every script, and every page with the pins of what it loads\n"
    "  verify   check the signature blocks of pages and scripts\n"
    "  check    check one raw signature over a message\n"
    "  lint     find what the plug-in would refuse in a site's pages, scripts and style sheets\n"
    "\n"
    "kpivra-sign COMMAND --help describes a command. Exit status: 0 success, 1 a file failed\n"
    "(or, for check, the signature is not valid), 2 wrong options or an unusable key.\n";

// One stream for the whole run, made on first use. Text stays in its buffer until a flush, so each
// writer here ends with Qt::endl or Qt::flush; without that, results could appear after messages
// that were written later to stderr.
QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

void reportError(const QString &text)
{
    err() << "kpivra-sign: " << text << Qt::endl;
}

// Hands back the exit status so that a command can report and leave in one return statement.
int usageError(const QString &text)
{
    reportError(text + QStringLiteral(" (see kpivra-sign --help)"));
    return exitUsage;
}

// The value name is what makes the parser take an argument for the option, as in "--bits 3072"; an
// option built without one is a plain switch.
QCommandLineOption valueOption(const char *name, const char *description, const char *valueName)
{
    return QCommandLineOption(QLatin1String(name), QLatin1String(description), QLatin1String(valueName));
}

// Without a value name the word after the switch stays a positional argument: in "sign --resign
// a.html", a.html is still a file to sign.
QCommandLineOption flagOption(const char *name, const char *description)
{
    return QCommandLineOption(QLatin1String(name), QLatin1String(description));
}

// What a command takes after its options: the name the help lists it under, its description,
// and how the usage line shows it ("FILE...", "SITE"). No name: nothing.
struct Operands
{
    // A null name marks a command without operands; keygen and check pass {} for that.
    // parseCommand() tests this field alone, so the other two must be set whenever it is.
    const char *name = nullptr;
    const char *description = nullptr;
    const char *syntax = nullptr;
};

// Parses one command's options; false when the command ends here with *status (help shown or
// an error reported). The command word stays the first positional argument.
bool parseCommand(QCommandLineParser &parser, const char *description, const char *syntax,
                  const Operands &operands, const QStringList &arguments, int *status)
{
    // The caller must have added its own options before this call, since parsing happens in here
    // and an option the parser does not know is an error.
    parser.setApplicationDescription(QLatin1String(description));
    // Element 0 of the arguments is the program and element 1 the command word. Positional
    // arguments are declared for the help text only: the parser does not check how many were
    // given, which is why the commands count their operands themselves.
    parser.addPositionalArgument(arguments.value(1), QStringLiteral("The command."), QLatin1String(syntax));
    if (operands.name)
        parser.addPositionalArgument(QLatin1String(operands.name), QLatin1String(operands.description),
                                     QLatin1String(operands.syntax));
    const QCommandLineOption help = parser.addHelpOption();
    // parse() reports back, where process() would end the program itself on an error or on --help;
    // the status therefore travels through *status to main().
    if (!parser.parse(arguments)) {
        *status = usageError(parser.errorText());
        return false;
    }
    // Looked at before the caller tests for required options, so "sign --help" works without
    // --key. An unknown option beside --help still ends in the usage error above.
    if (parser.isSet(help)) {
        out() << parser.helpText() << Qt::flush;
        *status = 0;
        return false;
    }
    return true;
}

QStringList fileArguments(const QCommandLineParser &parser)
{
    // Drops the command word: "sign a.html b.js" has the positional arguments sign, a.html, b.js,
    // and this returns the last two. The list is empty when only the command was given.
    return parser.positionalArguments().mid(1);
}

// On failure *data is left as it was and *error names the path and the system's reason; on success
// *error is not touched.
bool readFile(const QString &path, QByteArray *data, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    *data = file.readAll();
    return true;
}


bool isHexText(const QByteArray &text)
{
    // True for empty text, as all_of is over an empty range, so a caller that needs at least one
    // digit tests for that itself. Blanks and line ends count as not hexadecimal, which is why
    // loadPublicKey() trims first.
    return std::all_of(text.cbegin(), text.cend(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

// The public key given as hexadecimal text or as the file that holds it.
std::optional<QByteArray> loadPublicKey(const QString &argument, QString *error)
{
    QByteArray hex = argument.toLatin1().trimmed();
    // A file wins over key text: if the argument is "abcd" and a file of that name exists, the
    // file is read. What comes from a file skips the digit test below and is judged by
    // publicKeyBits() alone.
    if (QFileInfo(argument).isFile()) {
        if (!readFile(argument, &hex, error))
            return std::nullopt;
    } else if (hex.isEmpty() || !isHexText(hex)) {
        *error = QStringLiteral("public key %1: no such file, and not hexadecimal key text").arg(argument);
        return std::nullopt;
    }
    // A size of 0 bits stands for text that holds no usable RSA key. Testing it here makes a bad
    // key one usage error up front, instead of a failed verdict for each file checked with it.
    if (pagesignature::publicKeyBits(hex) == 0) {
        *error = QStringLiteral("public key %1: not an RSA public key "
                                "(hexadecimal DER X.509 SubjectPublicKeyInfo)").arg(argument);
        return std::nullopt;
    }
    // keygen ends the .pub.hex file with a line feed; trimming gives the callers the same text
    // whether the key came from a file or from the command line.
    return hex.trimmed();
}

// Returns no signer when the file cannot be read or its PEM cannot be used, with *error set in
// both cases. Its callers turn that into exitUsage, before any page is touched.
std::optional<PageSigner> loadPrivateKey(const QString &path, QString *error)
{
    QByteArray pem;
    if (!readFile(path, &pem, error))
        return std::nullopt;
    // The PEM reader knows nothing of the file, so its reason is kept apart and the path is put in
    // front of it.
    QString reason;
    std::optional<PageSigner> signer = PageSigner::fromPem(pem, &reason);
    if (!signer)
        *error = QStringLiteral("private key %1: %2").arg(path, reason);
    return signer;
}

int keygen(const QStringList &arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption bitsOption = valueOption("bits", "Modulus size in bits (default 2048).", "N");
    const QCommandLineOption outOption = valueOption("out", "Directory of the two files (created if needed).", "DIR");
    const QCommandLineOption nameOption = valueOption("name", "Base name of the two files (default page-signing).", "NAME");
    const QCommandLineOption forceOption = flagOption("force", "Replace existing files.");
    parser.addOptions({bitsOption, outOption, nameOption, forceOption});
    // Set by parseCommand() whenever it returns false: 0 after help, exitUsage after a parse
    // error.
    int status = 0;
    if (!parseCommand(parser,
                      "Makes an RSA key pair for signing pages (public exponent 65537):\n"
                      "  DIR/NAME.key      the private key: unencrypted PKCS #8 PEM, readable by its\n"
                      "                    owner only (mode 0600); keep it secret\n"
                      "  DIR/NAME.pub.hex  the public key: hexadecimal DER X.509 SubjectPublicKeyInfo,\n"
                      "                    the value of the build setting KPIVRA_PAGE_PUBLIC_KEY\n"
                      "Existing files are kept unless --force is given.",
                      "keygen --out DIR [--bits N] [--name NAME] [--force]", {}, arguments, &status))
        return status;
    if (!fileArguments(parser).isEmpty())
        return usageError(QStringLiteral("keygen takes no file arguments"));
    if (!parser.isSet(outOption))
        return usageError(QStringLiteral("keygen needs --out DIR"));
    // Starts as true because toInt() is not called when --bits is absent. For "--bits abc" toInt()
    // clears it and returns 0; for "--bits 100" it stays true and the range test refuses the
    // number.
    bool isNumber = true;
    const int bits = parser.isSet(bitsOption) ? parser.value(bitsOption).toInt(&isNumber) : recommendedKeyBits;
    if (!isNumber || bits < minimumKeyBits || bits > maximumKeyBits)
        return usageError(QStringLiteral("--bits must be a number from %1 to %2").arg(minimumKeyBits).arg(maximumKeyBits));

    const QString directory = parser.value(outOption);
    const QString name = parser.isSet(nameOption) ? parser.value(nameOption) : QStringLiteral("page-signing");
    // The two names differ in their ending only, so one --name keeps the halves of a pair
    // together: "test" gives test.key and test.pub.hex.
    const QString keyPath = QDir(directory).filePath(name + QLatin1String(".key"));
    const QString publicKeyPath = QDir(directory).filePath(name + QLatin1String(".pub.hex"));
    if (!parser.isSet(forceOption)) {
        // Either file alone is enough to refuse. Replacing just the missing one would leave a
        // private and a public key that do not belong together. The test comes before mkpath() and
        // the key generation, so a refused call changes nothing on disk.
        for (const QString &path : {keyPath, publicKeyPath}) {
            if (QFileInfo::exists(path)) {
                reportError(QStringLiteral("keygen: %1 exists (--force replaces it)").arg(path));
                return exitFailure;
            }
        }
    }
    // mkpath() creates missing parents too and also succeeds when the directory is already there.
    if (!QDir().mkpath(directory)) {
        reportError(QStringLiteral("keygen: cannot create the directory %1").arg(directory));
        return exitFailure;
    }
    // Only a warning, on stderr: the pair is still made and the exit status stays 0.
    if (bits < recommendedKeyBits)
        err() << "kpivra-sign: warning: keys of fewer than " << recommendedKeyBits
              << " bits are weak; use this one for tests only" << Qt::endl;

    const PageSigner signer = PageSigner::generate(bits);
    QString error;
    // The private key goes first, with access for its owner only, and a failure there stops the ||
    // before the public key file is touched. The line feed after the public key is taken off again
    // by loadPublicKey().
    if (!platform::replaceFile(keyPath, signer.privateKeyPem(), &error, platform::FileAccess::OwnerOnly)
        || !platform::replaceFile(publicKeyPath, signer.publicKeyHex() + '\n', &error,
                                  platform::FileAccess::KeptOrShared)) {
        reportError(QStringLiteral("keygen: ") + error);
        return exitFailure;
    }
    // Names both paths, since the base name and the directory may come from defaults or options;
    // the key itself is not printed.
    out() << "private key: " << keyPath << " (" << bits << "-bit RSA, PKCS #8 PEM; keep it secret)\n"
          << "public key:  " << publicKeyPath << " (value of KPIVRA_PAGE_PUBLIC_KEY)" << Qt::endl;
    return 0;
}

// Signs the page or script at path into target (which may be path itself).
bool signFile(const PageSigner &signer, const QString &path, const QString &target, bool resign,
              QString *error)
{
    // The style follows from the name of the source, not of the target, so --output may have any
    // ending. It decides whether the block is written as an HTML comment or as a script comment.
    const std::optional<BlockStyle> style = PageSigner::styleOfFile(path);
    if (!style) {
        *error = QStringLiteral("not a page or script (.html, .htm, .js)");
        return false;
    }
    QByteArray body;
    if (!readFile(path, &body, error))
        return false;
    // Negative when the file does not end with a block; otherwise the offset where that block
    // begins.
    const int blockStart = pagesignature::finalBlockStart(*style, body);
    if (blockStart >= 0 && !resign) {
        *error = QStringLiteral("already ends with a signature block (--resign replaces it)");
        return false;
    }
    // Only what precedes the old block is signed again: for a block at offset 100 of a 120-byte
    // file, the first 100 bytes are kept. Signing the whole body instead would make the old block
    // part of the content and add a second one after it.
    const QByteArray content = blockStart >= 0 ? body.left(blockStart) : body;
    // The signature covers the content without its surrounding whitespace, so a file of blanks, or
    // one with nothing but a block, would leave an empty text to sign.
    if (content.trimmed().isEmpty()) {
        *error = QStringLiteral("nothing to sign: no content before the signature block");
        return false;
    }
    // The content was read in full before this, so target may be the same file as path. A failure
    // to write comes back through *error like the other reasons, without the path in front; sign()
    // adds that.
    return platform::replaceFile(target, signer.signContent(*style, content), error,
                                 platform::FileAccess::KeptOrShared);
}

int sign(const QStringList &arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption keyOption = valueOption("key", "Private key file (PKCS #8 PEM).", "PRIVATE");
    const QCommandLineOption resignOption = flagOption("resign", "Replace a signature block that ends a file.");
    const QCommandLineOption outputOption =
        valueOption("output", "Write the signed file here instead of replacing FILE (one FILE only).", "PATH");
    parser.addOptions({keyOption, resignOption, outputOption});
    int status = 0;
    if (!parseCommand(parser,
                      "Appends a signature block to each page (.html, .htm, any case: a final line\n"
                      "\"<!-- HEX -->\") or script (.js: a final line \"// HEX\"), replacing the file\n"
                      "atomically. HEX is the signature over the MD5 digest of the content without\n"
                      "surrounding whitespace. A file that already ends with a signature block is\n"
                      "refused unless --resign is given.",
                      "sign --key PRIVATE [--resign] [--output PATH]",
                      {"FILE", "Pages and scripts to sign.", "FILE..."}, arguments, &status))
        return status;
    const QStringList files = fileArguments(parser);
    if (!parser.isSet(keyOption))
        return usageError(QStringLiteral("sign needs --key PRIVATE"));
    if (files.isEmpty())
        return usageError(QStringLiteral("sign needs at least one FILE"));
    // With more files, each signed result would replace the one before it at the same path.
    if (parser.isSet(outputOption) && files.size() != 1)
        return usageError(QStringLiteral("--output takes exactly one FILE"));
    QString error;
    // Loaded once, ahead of the loop, so an unusable key ends the command with status 2 while the
    // files are still as they were.
    const std::optional<PageSigner> signer = loadPrivateKey(parser.value(keyOption), &error);
    if (!signer) {
        reportError(QStringLiteral("sign: ") + error);
        return exitUsage;
    }

    int result = 0;
    // A failed file does not stop the others. If a.html is refused and b.js is signed, b.js stays
    // signed and the exit status is 1, because nothing sets result back to 0.
    for (const QString &path : files) {
        const QString target = parser.isSet(outputOption) ? parser.value(outputOption) : path;
        if (!signFile(*signer, path, target, parser.isSet(resignOption), &error)) {
            reportError(path + QLatin1String(": ") + error);
            result = exitFailure;
        } else if (target == path) {
            out() << path << ": signed" << Qt::endl;
        } else {
            out() << path << ": signed into " << target << Qt::endl;
        }
    }
    return result;
}

// "ok" for a signed page all of whose references on its own server are pinned; otherwise what
// is not: a reference that is neither pinned nor a script (which may carry its own signature)
// is refused when a pop-up shows the page.
QString unpinnedReferences(const QByteArray &page)
{
    // Pins and references are both resolved against one made-up base and lose their fragment, so
    // different spellings compare equal: "a.css" and "./a.css" both become x:/p/a.css, and
    // "i.svg#x" matches a pin for "i.svg". The folder /p/ in the base keeps "../a.css" apart, as
    // that becomes x:/a.css. A query stays and has to match.
    QStringList pinned;
    for (const pagepins::Pin &pin : pagepins::declaredBy(page))
        pinned.append(QUrl(QStringLiteral("x:/p/")).resolved(QUrl(QString::fromUtf8(pin.target))).toString(QUrl::RemoveFragment));
    QStringList unpinned;
    for (const pagepins::Reference &reference : pagepins::referencedBy(page)) {
        const QUrl url(QString::fromUtf8(reference.target));
        // Three kinds need no pin: a fragment such as "#top" points into the page itself, a script
        // may be signed on its own, and a data URL carries its content within the signed page.
        if (reference.target.startsWith('#') || reference.element == "script" || url.scheme() == QLatin1String("data"))
            continue;
        // An absolute URL resolves to itself, so only a pin that names the same absolute URL
        // covers it.
        if (!pinned.contains(QUrl(QStringLiteral("x:/p/")).resolved(url).toString(QUrl::RemoveFragment)))
            unpinned.append(QString::fromUtf8(reference.target));
    }
    // The text before the first name and the separator together repeat the words for each one:
    // "unpinned reference a.css, unpinned reference b.png". verify() recognises success by the
    // exact word "ok".
    return unpinned.isEmpty() ? QStringLiteral("ok") : QStringLiteral("unpinned reference ") + unpinned.join(QStringLiteral(", unpinned reference "));
}

// The verdict on one file: "ok" or the reason it fails.
QString verifyFile(const QByteArray &publicKeyHex, const QString &path)
{
    // The kind of file is settled first, by its name, so a file with another ending fails here
    // without being opened.
    const std::optional<BlockStyle> style = PageSigner::styleOfFile(path);
    if (!style)
        return QStringLiteral("not a page or script (.html, .htm, .js)");
    QByteArray body;
    QString error;
    if (!readFile(path, &body, &error))
        return error;
    const pagesignature::Verdict verdict = pagesignature::checkBody(*style, body, publicKeyHex);
    // Pins are looked at only once the signature holds, since they are part of the signed text. A
    // valid signature is thus not enough for a page: one unpinned style sheet still makes the file
    // fail. A script has no such second step.
    if (verdict.valid)
        return *style == BlockStyle::Html ? unpinnedReferences(body) : QStringLiteral("ok");
    const QString reason = pagesignature::reasonText(verdict.reason);
    // The digest and signature text are added only when a block was found; otherwise there is
    // nothing to show but the reason.
    return verdict.located ? reason + verdict.extraInfo() : reason;
}

int verify(const QStringList &arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption keyOption =
        valueOption("public-key", "Public key: hexadecimal text or a file holding it (.pub.hex).", "HEX_OR_FILE");
    parser.addOption(keyOption);
    int status = 0;
    if (!parseCommand(parser,
                      "Checks the signature block of each page (.html, .htm) and script (.js) as the\n"
                      "plug-in does, and prints \"FILE: ok\" or \"FILE: \" and the reason it fails,\n"
                      "followed, when a block was found, by \" md5:DIGEST sign:TEXT\". A signed page\n"
                      "fails with \"unpinned reference URL\" for each style sheet, image, font or other\n"
                      "file it names without a pin (a script may go unpinned while it is signed).\n"
                      "Exit status 1 when any file fails.",
                      "verify --public-key HEX_OR_FILE", {"FILE", "Pages and scripts to check.", "FILE..."},
                      arguments, &status))
        return status;
    const QStringList files = fileArguments(parser);
    if (!parser.isSet(keyOption))
        return usageError(QStringLiteral("verify needs --public-key HEX_OR_FILE"));
    if (files.isEmpty())
        return usageError(QStringLiteral("verify needs at least one FILE"));
    QString error;
    // One key serves all files, and it is checked before the first verdict is printed.
    const std::optional<QByteArray> publicKey = loadPublicKey(parser.value(keyOption), &error);
    if (!publicKey) {
        reportError(QStringLiteral("verify: ") + error);
        return exitUsage;
    }

    int result = 0;
    for (const QString &path : files) {
        // Failures are verdicts too and go to stdout with the "ok" lines, one line per file,
        // unlike sign, which reports its failures on stderr.
        const QString verdict = verifyFile(*publicKey, path);
        if (verdict != QLatin1String("ok"))
            result = exitFailure;
        out() << path << ": " << verdict << Qt::endl;
    }
    return result;
}

int check(const QStringList &arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption keyOption =
        valueOption("public-key", "Public key: hexadecimal text or a file holding it (.pub.hex).", "HEX_OR_FILE");
    const QCommandLineOption messageOption = valueOption("message", "The message as text (UTF-8).", "TEXT");
    const QCommandLineOption messageHexOption = valueOption("message-hex", "The message as hexadecimal bytes.", "HEX");
    const QCommandLineOption signatureOption =
        valueOption("signature", "The signature in hexadecimal (other characters are skipped).", "HEX");
    parser.addOptions({keyOption, messageOption, messageHexOption, signatureOption});
    int status = 0;
    if (!parseCommand(parser,
                      "Checks one RSASSA-PKCS1-v1_5 SHA-1 signature over a message (for a page, the\n"
                      "32-character MD5 digest of its content). Prints \"valid\" or \"not valid\".\n"
                      "Exit status 0 when valid, 1 when not, 2 for wrong options or an unusable key.",
                      "check --public-key HEX_OR_FILE (--message TEXT | --message-hex HEX) --signature HEX",
                      {}, arguments, &status))
        return status;
    if (!fileArguments(parser).isEmpty())
        return usageError(QStringLiteral("check takes no file arguments"));
    if (!parser.isSet(keyOption) || !parser.isSet(signatureOption))
        return usageError(QStringLiteral("check needs --public-key and --signature"));
    // The two flags are equal when both options are given and when neither is, so this one test
    // refuses both cases.
    if (parser.isSet(messageOption) == parser.isSet(messageHexOption))
        return usageError(QStringLiteral("check needs one of --message and --message-hex"));
    // Empty when only --message-hex was given; the decoded bytes then take its place.
    QByteArray message = parser.value(messageOption).toUtf8();
    if (parser.isSet(messageHexOption)) {
        const QByteArray hex = parser.value(messageHexOption).toLatin1();
        // QByteArray::fromHex() skips characters it does not know and does not report them, so the
        // text has to be checked first. "4f4b" becomes the two bytes of "OK", "4f4" is refused,
        // and an empty value stands for a message of no bytes.
        if (hex.size() % 2 != 0 || !isHexText(hex))
            return usageError(QStringLiteral("--message-hex needs an even number of hexadecimal digits"));
        message = QByteArray::fromHex(hex);
    }
    QString error;
    const std::optional<QByteArray> publicKey = loadPublicKey(parser.value(keyOption), &error);
    if (!publicKey) {
        reportError(QStringLiteral("check: ") + error);
        return exitUsage;
    }
    // The signature is passed on as typed. A malformed one is therefore not a usage error: it ends
    // as "not valid" with status 1.
    const bool valid =
        pagesignature::verifySignature(*publicKey, message, parser.value(signatureOption).toLatin1());
    out() << (valid ? "valid" : "not valid") << Qt::endl;
    return valid ? 0 : exitFailure;
}

int publish(const QStringList &arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption keyOption = valueOption("key", "Private key file (PKCS #8 PEM).", "PRIVATE");
    const QCommandLineOption outputOption = valueOption("output", "Directory of the published site (made if needed).", "DIR");
    parser.addOptions({keyOption, outputOption});
    int status = 0;
    if (!parseCommand(parser,
                      "Publishes the site folder SITE into --output: every file is copied, every\n"
                      "script (.js) signed, and every page (.html, .htm) gets the pins of what it\n"
                      "loads from the site (style sheets, images, fonts, data, scripts as published,\n"
                      "and what its style sheets name) in a comment \"<!--kpivra-pins\" at its end,\n"
                      "then its signature block. Pages and scripts that already end with a signature\n"
                      "block are copied byte for byte. Prints one line per file; exit status 1 when\n"
                      "a file cannot be read or written or a page names a file the site lacks.",
                      "publish --key PRIVATE --output DIR", {"SITE", "The site folder.", "SITE"}, arguments, &status))
        return status;
    // The count is tested after the options, so a call that lacks both is told about the options
    // first.
    const QStringList sites = fileArguments(parser);
    if (!parser.isSet(keyOption) || !parser.isSet(outputOption))
        return usageError(QStringLiteral("publish needs --key PRIVATE and --output DIR"));
    if (sites.size() != 1)
        return usageError(QStringLiteral("publish takes exactly one SITE folder"));
    QString error;
    // Comes before the publisher is created, so with an unusable key the output directory is
    // neither made nor written to.
    const std::optional<PageSigner> signer = loadPrivateKey(parser.value(keyOption), &error);
    if (!signer) {
        reportError(QStringLiteral("publish: ") + error);
        return exitUsage;
    }
    QStringList report;
    // The publisher is a temporary that works with the signer held above. It fills the report as
    // well as the error, and both are used below.
    const bool published = SitePublisher(*signer).publish(sites.first(), parser.value(outputOption), &report, &error);
    // Printed before the result is tested, so that the lines collected up to a failure are still
    // shown. qAsConst keeps the loop from detaching the shared list.
    for (const QString &line : qAsConst(report))
        out() << line << Qt::endl;
    if (!published) {
        reportError(QStringLiteral("publish: ") + error);
        return exitFailure;
    }
    return 0;
}

int lint(const QStringList &arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption allowEval =
        flagOption("allow-eval", "The plug-in's setting allowPageEval is on where the site is shown: eval is allowed.");
    parser.addOption(allowEval);
    int status = 0;
    // Built at run time because the rules are listed by PageLint itself, which keeps the help in
    // step with the checks.
    const QString description = QStringLiteral(
        "Reads every page (.html, .htm), script (.js) and style sheet (.css) below each DIR, as\n"
        "they are before signing, and prints \"FILE:LINE: RULE: what happens\" for each thing the\n"
        "plug-in would refuse when a pop-up shows them. Exit status 0 when there is nothing, 1 when\n"
        "there are findings, 2 for wrong options or a DIR that is no directory. The rules:\n") + PageLint::rulesText();
    // The temporary from toUtf8() lives until the call returns, and parseCommand() copies the text
    // into the parser before that. It reads the bytes as Latin-1, so the description has to stay
    // plain ASCII to come out unchanged.
    if (!parseCommand(parser, description.toUtf8().constData(), "lint [--allow-eval]",
                     {"DIR", "Site folders to check.", "DIR..."}, arguments, &status))
        return status;
    const QStringList dirs = fileArguments(parser);
    if (dirs.isEmpty())
        return usageError(QStringLiteral("lint needs at least one DIR"));
    int findings = 0;
    // A directory is tested when its turn comes, so the findings of earlier ones may already be
    // printed when a wrong one ends the command with status 2 and without the summary line.
    for (const QString &dir : dirs) {
        if (!QFileInfo(dir).isDir())
            return usageError(QStringLiteral("lint: not a directory: ") + dir);
        // Each directory is a site of its own, with its own PageLint; --allow-eval applies to all
        // of them.
        const QList<PageLint::Finding> found = PageLint(dir, parser.isSet(allowEval)).checkSite();
        for (const PageLint::Finding &finding : found)
            out() << QDir(dir).filePath(finding.file) << ':' << finding.line << ": " << finding.rule << ": "
                  << finding.message << Qt::endl;
        // The cast keeps the total an int where Qt's list sizes are wider.
        findings += int(found.size());
    }
    // The summary goes to stderr so that stdout holds findings only and can be piped. It reads "no
    // findings" for 0, "1 finding" for 1 and "3 findings" for 3.
    err() << "kpivra-sign: lint: " << (findings ? QString::number(findings) : QStringLiteral("no"))
          << (findings == 1 ? " finding" : " findings") << Qt::endl;
    // The number itself must not become the status: POSIX keeps only the low 8 bits, so 256
    // findings would look like success.
    return findings ? exitFailure : 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Has to exist before QCoreApplication::arguments() is called, and the option parser relies on
    // it for its help text.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kpivra-sign"));
    // Passed on whole, program name included, because QCommandLineParser::parse() skips the first
    // element and parseCommand() looks for the command at index 1.
    const QStringList arguments = QCoreApplication::arguments();
    // value() gives an empty string when no command was typed, where indexing would run past the
    // end of the list.
    const QString command = arguments.value(1);
    if (command == QLatin1String("keygen"))
        return keygen(arguments);
    if (command == QLatin1String("sign"))
        return sign(arguments);
    if (command == QLatin1String("verify"))
        return verify(arguments);
    if (command == QLatin1String("check"))
        return check(arguments);
    if (command == QLatin1String("lint"))
        return lint(arguments);
    if (command == QLatin1String("publish"))
        return publish(arguments);
    // Reached only when the first argument is one of these words; "--help" after a command is
    // handled by parseCommand() instead.
    if (command == QLatin1String("--help") || command == QLatin1String("-h") || command == QLatin1String("help")) {
        out() << overview << Qt::flush;
        return 0;
    }
    // The text goes to stderr here because the call failed, leaving stdout empty for a script that
    // reads it. A missing command gets the text alone, an unknown one also a line that names it;
    // both end with status 2.
    err() << overview << Qt::flush;
    return command.isEmpty() ? exitUsage : usageError(QStringLiteral("unknown command ") + command);
}
