#include "net/pagelint.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

// "LINE:RULE" of each finding, in order.
QStringList lines(const QList<PageLint::Finding> &findings)
{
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
    void namedFilesAreLookedAt();
};

void TestPageLint::findings_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("allowEval");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("page that passes")
        << "index.html"
        << QByteArray("<!DOCTYPE html>\n<link rel=\"stylesheet\" href=\"card.css\">\n<script src=\"offer.js\"></script>\n"
                      "<img src=\"logo.png\" alt=\"\"><img src=\"data:image/gif;base64,R0lG\">\n<a href=\"#top\">top</a>\n"
                      "<link rel=\"stylesheet\" href=\"https://fonts.example/x.css\">\n<script>var ok = 1;</script>\n")
        << false << QStringList();
    QTest::newRow("inline event handlers") << "index.html"
                                           << QByteArray("<body\n onload=\"start()\">\n<button ONCLICK='go()'>Go</button>\n")
                                           << false << QStringList{"2:inline-handler", "3:inline-handler"};
    QTest::newRow("markup in a comment") << "index.html"
                                         << QByteArray("<!-- <iframe src=\"x.html\" onclick=\"x\">\n<img src=\"a.jpg\"> -->\n<p>\n")
                                         << false << QStringList();
    QTest::newRow("javascript: URL") << "index.html" << QByteArray("<p>\n<a href=\" javascript:void(0)\">x</a>\n") << false
                                     << QStringList{"2:javascript-url"};
    QTest::newRow("frames") << "index.html" << QByteArray("<iframe src=\"a.html\"></iframe>\n<frameset><frame src=\"b.html\">\n")
                            << false << QStringList{"1:frame", "2:frame"};
    QTest::newRow("plug-in objects") << "page.htm" << QByteArray("<object data=\"a.svg\"></object>\n<embed src=\"b.swf\">\n")
                                     << false << QStringList{"1:plugin-object", "2:plugin-object"};
    QTest::newRow("scripts that fail")
        << "index.html"
        << QByteArray("<script src=\"https://cdn.example/lib.js\"></script>\n<script src=\"data:text/javascript,go()\"></script>\n"
                      "<script src=\"typed.ts\"></script>\n<script src=\"lib.js?v=2\"></script>\n")
        << false << QStringList{"1:https", "2:script-url", "3:script-url"};
    QTest::newRow("eval in an inline script")
        << "index.html"
        << QByteArray("<script>\nvar f = function () {};\neval('1');\nsetTimeout(\"go()\", 10);\nsetTimeout(f, 10);\n</script>\n")
        << false << QStringList{"3:eval", "4:eval"};
    QTest::newRow("eval allowed") << "index.html" << QByteArray("<script>\neval('1');\nsetTimeout(\"go()\", 10);\n</script>\n")
                                  << true << QStringList();
    QTest::newRow("images other than PNG")
        << "index.html"
        << QByteArray("<img src=\"photo.JPG\">\n<img src=\"a.png\" srcset=\"a.png 1x, b.webp 2x\">\n"
                      "<link rel=\"icon\" href=\"favicon.ico\">\n<div style=\"background: url(bg.gif)\"></div>\n"
                      "<video src=\"intro.mp4\" poster=\"intro.png\"></video>\n")
        << false << QStringList{"1:unsigned-image", "2:unsigned-image", "3:unsigned-image", "4:unsigned-image", "5:unsigned-media"};
    QTest::newRow("refresh") << "index.html"
                             << QByteArray("<meta http-equiv=\"refresh\" content=\"5; url=data.json\">\n"
                                           "<meta http-equiv=\"Refresh\" content=\"5; URL=next.html\">\n")
                             << false << QStringList{"1:refresh-target"};
    QTest::newRow("style sheet")
        << "card.css"
        << QByteArray("@import url(more.css);\n@import \"other.css\";\n/* url(old.jpg) */\n"
                      "@font-face { font-family: X;\n  src: url(\"fonts/x.woff2\") format(\"woff2\"); }\n"
                      ".a { background: url('logo.png'); }\n.b { background: url(data:image/gif;base64,R0lG); }\n"
                      ".c { background: url(https://cdn.example/a.png); }\n")
        << false << QStringList{"5:web-font", "8:https"};
    QTest::newRow("script")
        << "offer.js"
        << QByteArray("// eval(x) in a comment, and new Worker()\nvar make = new Function('return 1');\n"
                      "var note = \"do not eval( this\";\nvar frame = document.createElement('IFRAME');\n"
                      "box.innerHTML = '<iframe src=\"a.html\"></iframe>';\nxhr.open('GET', 'offers.json');\n"
                      "var worker = new Worker('w.js');\nbutton.setAttribute('onclick', 'go()');\n"
                      "image.src = 'banner.jpg';\nvar fine = function (a) { return Function.prototype; };\n"
                      "store.key = 'qxo_wuzzle.shown';\nicon.src = 'icon.png';\n")
        << false
        << QStringList{"2:eval", "4:frame", "5:frame", "6:unsigned-data", "7:worker", "8:inline-handler", "9:unsigned-image"};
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
    const QList<PageLint::Finding> found = PageLint(site.path(), allowEval).checkFile(file, text);
    QCOMPARE(lines(found), expected);
    for (const PageLint::Finding &finding : found) {
        QCOMPARE(finding.file, file);
        QVERIFY(!finding.message.isEmpty());
    }
}

// A PNG that a page names is looked at: one that holds another format fails its check. The
// whole site is read, below its subdirectories too.
void TestPageLint::namedFilesAreLookedAt()
{
    QTemporaryDir site;
    QVERIFY(site.isValid());
    QVERIFY(QDir(site.path()).mkpath(QStringLiteral("offer/img")));
    const auto write = [&site](const char *name, const QByteArray &bytes) {
        QFile file(site.filePath(QLatin1String(name)));
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    };
    QVERIFY(write("offer/img/real.png", QByteArray("\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR\x00\x00\x00\x01", 20)));
    QVERIFY(write("offer/img/renamed.png", "GIF89a"));
    QVERIFY(write("shared.png", "GIF89a"));
    QVERIFY(write("offer/index.html",
                  "<img src=\"img/real.png\">\n<img src=\"img/renamed.png\">\n<img src=\"/shared.png\">\n<img src=\"missing.png\">\n"));
    QVERIFY(write("offer/card.css", ".a { background: url(img/renamed.png); }\n"));

    const QList<PageLint::Finding> found = PageLint(site.path()).checkSite();
    QStringList where;
    for (const PageLint::Finding &finding : found)
        where << QStringLiteral("%1:%2:%3").arg(finding.file).arg(finding.line).arg(finding.rule);
    QCOMPARE(where, (QStringList{"offer/card.css:1:unsigned-image", "offer/index.html:2:unsigned-image",
                                 "offer/index.html:3:unsigned-image"}));
}

QTEST_GUILESS_MAIN(TestPageLint)
#include "tst_pagelint.moc"
