/*
 * Gives PageLint small pages, scripts and style sheets and compares what it reports, reduced to
 * line and rule, with expected lists. findings() hands one file's text to checkFile() with an
 * empty directory as the site, so the result comes from the text alone. siteChecks() writes a
 * small site to disk and runs checkSite(), for the rules that need several files at once. The
 * order of the findings is part of each comparison.
 */
#include "net/pagelint.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

// "LINE:RULE" of each finding, in order.
QStringList lines(const QList<PageLint::Finding> &findings)
{
    // The message is left out, so its wording can change without touching the tables.
    QStringList result;
    for (const PageLint::Finding &finding : findings)
        result << QStringLiteral("%1:%2").arg(finding.line).arg(finding.rule);
    return result;
}

} // namespace

// What the check before publishing finds in a page, a script or a style sheet: each thing that
// the content policy or the response checks refuse at run time, on its line, and nothing
// that they let through.
class TestPageLint : public QObject
{
    Q_OBJECT

private slots:
    void findings_data();
    void findings();
    void siteChecks();
};

void TestPageLint::findings_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("allowEval");
    QTest::addColumn<QStringList>("expected");

    // card.css and photo.jpg don't exist in the empty site, yet nothing is reported: checkFile()
    // does not look for missing files. A script from another host passes over http, unlike the
    // image in "resources outside the site".
    QTest::newRow("page that passes")
        << "index.html"
        << QByteArray("<!DOCTYPE html>\n<link rel=\"stylesheet\" href=\"card.css\">\n<script src=\"offer.js\"></script>\n"
                      "<img src=\"photo.jpg\" alt=\"\"><img src=\"data:image/gif;base64,R0lG\">\n<a href=\"#top\">top</a>\n"
                      "<script src=\"http://cdn.example/signed.js\"></script>\n<script>var ok = 1;</script>\n")
        << false << QStringList();
    QTest::newRow("inline event handlers") << "index.html"
                                           << QByteArray("<body\n onload=\"start()\">\n<button ONCLICK='go()'>Go</button>\n")
                                           << false << QStringList{"2:inline-handler", "3:inline-handler"};
    QTest::newRow("markup in a comment") << "index.html"
                                         << QByteArray("<!-- <iframe src=\"x.html\" onclick=\"x\">\n<img src=\"a.jpg\"> -->\n<p>\n")
                                         << false << QStringList();
    // The blank before the scheme must not hide it.
    QTest::newRow("javascript: URL") << "index.html" << QByteArray("<p>\n<a href=\" javascript:void(0)\">x</a>\n") << false
                                     << QStringList{"2:javascript-url"};
    QTest::newRow("frames") << "index.html" << QByteArray("<iframe src=\"a.html\"></iframe>\n<frameset><frame src=\"b.html\">\n")
                            << false << QStringList{"1:frame", "2:frame"};
    QTest::newRow("plug-in objects") << "page.htm" << QByteArray("<object data=\"a.svg\"></object>\n<embed src=\"b.swf\">\n")
                                     << false << QStringList{"1:plugin-object", "2:plugin-object"};
    // The last line passes: a query string after a local script's name is no objection.
    QTest::newRow("scripts that fail")
        << "index.html"
        << QByteArray("<script src=\"https://cdn.example/lib.js\"></script>\n<script src=\"data:text/javascript,go()\"></script>\n"
                      "<link rel=\"stylesheet\" href=\"https://fonts.example/x.css\">\n<script src=\"lib.js?v=2\"></script>\n")
        << false << QStringList{"1:https", "2:script-url", "3:https"};
    QTest::newRow("eval in an inline script")
        << "index.html"
        << QByteArray("<script>\nvar f = function () {};\neval('1');\nsetTimeout(\"go()\", 10);\nsetTimeout(f, 10);\n</script>\n")
        << false << QStringList{"3:eval", "4:eval"};
    QTest::newRow("eval allowed") << "index.html" << QByteArray("<script>\neval('1');\nsetTimeout(\"go()\", 10);\n</script>\n")
                                  << true << QStringList();
    // Covers an address without a scheme, a url() inside a style attribute and a poster. The local
    // intro.mp4 beside the poster is not reported.
    QTest::newRow("resources outside the site")
        << "index.html"
        << QByteArray("<img src=\"http://cdn.example/photo.jpg\">\n<link rel=\"icon\" href=\"//cdn.example/favicon.ico\">\n"
                      "<div style=\"background: url(http://cdn.example/bg.gif)\"></div>\n"
                      "<video src=\"intro.mp4\" poster=\"http://cdn.example/intro.png\"></video>\n")
        << false << QStringList{"1:unpinned", "2:unpinned", "3:unpinned", "4:unpinned"};
    // The target decides: data.json is reported, next.html is not, although the second line writes
    // both Refresh and URL differently.
    QTest::newRow("refresh") << "index.html"
                             << QByteArray("<meta http-equiv=\"refresh\" content=\"5; url=data.json\">\n"
                                           "<meta http-equiv=\"Refresh\" content=\"5; URL=next.html\">\n")
                             << false << QStringList{"1:refresh-target"};
    QTest::newRow("style sheet")
        << "card.css"
        << QByteArray("@import url(more.css);\n@import \"other.css\";\n/* url(old.jpg) */\n"
                      "@font-face { font-family: X;\n  src: url(\"fonts/x.woff2\") format(\"woff2\"); }\n"
                      ".a { background: url('logo.png'); }\n.b { background: url(data:image/gif;base64,R0lG); }\n"
                      ".c { background: url(https://cdn.example/a.png); }\n.d { background: url(http://cdn.example/x.png); }\n")
        << false << QStringList{"8:https", "9:unpinned"};
    QTest::newRow("script")
        << "offer.js"
        << QByteArray("// eval(x) in a comment, and new Worker()\nvar make = new Function('return 1');\n"
                      "var note = \"do not eval( this\";\nvar frame = document.createElement('IFRAME');\n"
                      "box.innerHTML = '<iframe src=\"a.html\"></iframe>';\nxhr.open('GET', 'offers.json');\n"
                      "var worker = new Worker('w.js');\nbutton.setAttribute('onclick', 'go()');\n"
                      "image.src = 'banner.jpg';\nvar fine = function (a) { return Function.prototype; };\n"
                      "store.key = 'qxo_wuzzle.shown';\nicon.src = 'icon.png';\nxhr.open('GET', 'http://api.example/offers.json');\n")
        << false << QStringList{"2:eval", "4:frame", "5:frame", "7:worker", "8:inline-handler", "13:unpinned"};
    // The file name's ending selects the rules; for .txt none apply, whatever the text holds.
    QTest::newRow("other files") << "notes.txt" << QByteArray("<iframe onclick=\"x\">\n") << false << QStringList();
}

void TestPageLint::findings()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, text);
    QFETCH(bool, allowEval);
    QFETCH(QStringList, expected);

    QTemporaryDir site;
    QVERIFY(site.isValid());
    // The text is passed in directly, so the named file need not exist in the site.
    const QList<PageLint::Finding> found = PageLint(site.path(), allowEval).checkFile(file, text);
    QCOMPARE(lines(found), expected);
    // lines() drops the file name and the message, so they are checked here.
    for (const PageLint::Finding &finding : found) {
        QCOMPARE(finding.file, file);
        QVERIFY(!finding.message.isEmpty());
    }
}

// What only the whole site tells: a file that a page or style sheet names and the site does not
// hold, and a file that a script names and no page does, which publish therefore leaves
// unpinned. Subdirectories are read too.
void TestPageLint::siteChecks()
{
    QTemporaryDir site;
    QVERIFY(site.isValid());
    QVERIFY(QDir(site.path()).mkpath(QStringLiteral("offer/img")));
    QVERIFY(QDir(site.path()).mkpath(QStringLiteral("offer/fonts")));
    // Returns false when the file cannot be opened or is written only in part. QVERIFY stays with
    // the callers, as it leaves its function with a plain return, which a lambda returning bool
    // does not allow.
    const auto write = [&site](const char *name, const QByteArray &bytes) {
        QFile file(site.filePath(QLatin1String(name)));
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    };
    QVERIFY(write("offer/index.html", "<link rel=\"stylesheet\" href=\"card.css\">\n<img src=\"img/logo.png\">\n"
                                      "<img src=\"missing.png\">\n<script src=\"offer.js\"></script>\n"));
    QVERIFY(write("offer/card.css", "@font-face { src: url(fonts/brand.woff2); }\n.a { background: url(img/gone.png); }\n"));
    QVERIFY(write("offer/offer.js", "load('offers.json');\nimg.src = 'img/logo.png';\nimg.src = 'img/other.png';\n"
                                    "font = 'fonts/brand.woff2';\n"));
    for (const char *file : {"offer/img/logo.png", "offer/img/other.png", "offer/fonts/brand.woff2", "offer/offers.json"})
        QVERIFY(write(file, "bytes"));

    const QList<PageLint::Finding> found = PageLint(site.path()).checkSite();
    QStringList where;
    for (const PageLint::Finding &finding : found)
        where << QStringLiteral("%1:%2:%3").arg(finding.file).arg(finding.line).arg(finding.rule);
    // Paths are relative to the site, with forward slashes, and come in order of file and then
    // line. img/gone.png is looked up beside the style sheet that names it, as offer/img/gone.png.
    QCOMPARE(where, (QStringList{"offer/card.css:2:missing", "offer/index.html:3:missing", "offer/offer.js:1:unpinned",
                                 "offer/offer.js:3:unpinned"}));
}

// Runs with a QCoreApplication and no GUI, since the lint only reads text and files.
QTEST_GUILESS_MAIN(TestPageLint)
#include "tst_pagelint.moc"
