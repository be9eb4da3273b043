// Follows docs/page-api.md's "Your first pop-up in five minutes" as a new author would: its files
// copied as they stand into an empty directory, checked with its lint command, its off-screen
// preview command run as it stands, and the picture it takes looked at.
#include "shelltestmain.h"
#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <algorithm>
#include <csignal>

namespace {

// The quick start's section of the page API docs.
QString quickStart()
{
    QFile file(QStringLiteral(KPIVRA_PAGE_API_DOC));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(file.readAll());
    const int start = text.indexOf(QLatin1String("\n## Your first pop-up"));
    const int end = text.indexOf(QLatin1String("\n## "), start + 1);
    return start < 0 ? QString() : text.mid(start, end - start);
}

struct Snippet
{
    QString language;
    QString fileName; // after the language on the fence line, or empty
    QString text;
};

// The fenced blocks of a Markdown text, each as its author reads it (the list item's indent
// taken off).
QList<Snippet> snippets(const QString &markdown)
{
    QList<Snippet> found;
    const QRegularExpression block(QStringLiteral("^( *)```(\\w+)(?: (\\S+))?\\n(.*?)^\\1```$"),
                                   QRegularExpression::MultilineOption | QRegularExpression::DotMatchesEverythingOption);
    QRegularExpressionMatchIterator it = block.globalMatch(markdown);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        const QString indent = match.captured(1);
        QStringList lines = match.captured(4).split(QLatin1Char('\n'));
        for (QString &line : lines) {
            if (line.startsWith(indent))
                line.remove(0, indent.size());
        }
        found << Snippet{match.captured(2), match.captured(3), lines.join(QLatin1Char('\n'))};
    }
    return found;
}

// The one-line shell command among the snippets that contains `marker`.
QString command(const QList<Snippet> &blocks, const QString &marker)
{
    for (const Snippet &snippet : blocks) {
        if (snippet.language == QLatin1String("sh") && snippet.text.contains(marker))
            return snippet.text.trimmed();
    }
    return {};
}

// Starts a command of the docs (variables first, then a program under build/) as the author's
// shell would, with ~ as `home` and build/ as this build.
bool start(QProcess *process, const QString &command, const QString &home)
{
    QStringList words = command.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    variables.insert(QStringLiteral("HOME"), home);
    while (!words.isEmpty() && words.first().contains(QLatin1Char('='))) {
        const QString assignment = words.takeFirst();
        variables.insert(assignment.section(QLatin1Char('='), 0, 0), assignment.section(QLatin1Char('='), 1));
    }
    if (words.isEmpty() || !words.first().startsWith(QLatin1String("build/bin/"))) {
        qWarning("not a command of this build: %s", qPrintable(command));
        return false;
    }
    for (QString &word : words) {
        if (word.startsWith(QLatin1String("~/")))
            word.replace(0, 1, home);
    }
    process->setProcessEnvironment(variables);
    process->setWorkingDirectory(QStringLiteral(KPIVRA_BUILD_DIR "/.."));
    process->start(QStringLiteral(KPIVRA_BUILD_DIR) + words.takeFirst().mid(int(qstrlen("build"))), words);
    return process->waitForStarted();
}

// The card's background; the main window's own light grey is not it.
bool isWhite(QRgb pixel)
{
    return qRed(pixel) >= 254 && qGreen(pixel) >= 254 && qBlue(pixel) >= 254;
}

bool isDark(QRgb pixel)
{
    return qGray(pixel) < 110;
}

// The tallest run of rows whose right half holds at least half of `width` in white
// pixels: the card, `width` wide, ending at the run's rightmost white pixel.
QRect whiteCard(const QImage &picture, int width)
{
    QRect best;
    int top = -1;
    int right = -1;
    for (int y = 0; y <= picture.height(); ++y) {
        int white = 0;
        int rowRight = -1;
        for (int x = picture.width() / 2; y < picture.height() && x < picture.width(); ++x) {
            if (isWhite(picture.pixel(x, y))) {
                ++white;
                rowRight = x;
            }
        }
        if (white >= width / 2) {
            top = top < 0 ? y : top;
            right = std::max(right, rowRight);
            continue;
        }
        if (top >= 0 && y - top > best.height())
            best = QRect(QPoint(right - width + 1, top), QPoint(right, y - 1));
        top = -1;
        right = -1;
    }
    return best;
}

} // namespace

class TestQuickStart : public QObject
{
    Q_OBJECT

private slots:
    void firstScreenIsAReadableCard();
};

void TestQuickStart::firstScreenIsAReadableCard()
{
    const QString section = quickStart();
    QVERIFY2(!section.isEmpty(), "no quick start in " KPIVRA_PAGE_API_DOC);
    const QList<Snippet> blocks = snippets(section);

    // The author's home, with the empty directory the docs name.
    TestEnvironment environment(QStringLiteral("tst_quickstart"));
    const QString home = environment.tempPath(QStringLiteral("home"));
    const QString pageDir = home + QLatin1String("/offer");
    QVERIFY(QDir().mkpath(pageDir));
    QStringList written;
    for (const Snippet &snippet : blocks) {
        if (snippet.fileName.isEmpty())
            continue;
        QFile file(pageDir + QLatin1Char('/') + snippet.fileName);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write(snippet.text.toUtf8()) > 0);
        written << snippet.fileName;
    }
    written.sort();
    QCOMPARE(written, (QStringList{"card.css", "index.html", "messages.json", "offer.js"}));

    // The check before publishing finds nothing in them.
    QProcess lint;
    QVERIFY(start(&lint, command(blocks, QStringLiteral("kpivra-sign lint")), home));
    QVERIFY(lint.waitForFinished(30000));
    QVERIFY2(lint.exitCode() == 0, lint.readAllStandardOutput().constData());

    QProcess shell;
    QVERIFY(start(&shell, command(blocks, QStringLiteral("--screenshot-dir")), home));

    const QDir shots(pageDir + QLatin1String("/shots"));
    QTRY_VERIFY2_WITH_TIMEOUT(!shots.entryList({QStringLiteral("popup-*-shown.png")}).isEmpty()
                                  || shell.state() == QProcess::NotRunning,
                              shell.readAllStandardError().constData(), 60000);
    QVERIFY2(shell.state() == QProcess::Running, shell.readAllStandardError().constData());
    const QString picturePath = shots.filePath(shots.entryList({QStringLiteral("popup-*-shown.png")}).constFirst());
    const QImage picture = QImage(picturePath).convertToFormat(QImage::Format_RGB32);
    ::kill(static_cast<pid_t>(shell.processId()), SIGTERM);
    QVERIFY(shell.waitForFinished(30000));
    QCOMPARE(shell.exitCode(), 0);

    // A white card of the style sheet's width, at the main window's right...
    QVERIFY(!picture.isNull());
    const QRegularExpression cardWidth(QStringLiteral("width: (\\d+)px"));
    const QRegularExpressionMatch widthMatch = cardWidth.match(section.mid(section.indexOf(QLatin1String(".card {"))));
    QVERIFY(widthMatch.hasMatch());
    const int width = widthMatch.captured(1).toInt();
    const QRect card = whiteCard(picture, width);
    QVERIFY2(card.height() >= 40, qPrintable(QStringLiteral("no white card in %1").arg(picturePath)));
    QVERIFY2(picture.width() - 1 - card.right() <= 16,
             qPrintable(QStringLiteral("the card ends at %1 of %2").arg(card.right()).arg(picture.width())));
    // ...with dark text on it: the message's title and body.
    int dark = 0;
    for (int y = card.top(); y <= card.bottom(); ++y) {
        for (int x = card.left(); x <= card.right(); ++x)
            dark += isDark(picture.pixel(x, y)) ? 1 : 0;
    }
    QVERIFY2(dark >= 100, qPrintable(QStringLiteral("%1 dark pixels on the card in %2").arg(dark).arg(picturePath)));
}

KPIVRA_SHELL_TEST_MAIN(TestQuickStart)
#include "tst_quickstart.moc"
