/*
 * Holds the TypeScript declarations of the page API against the code and the documents around
 * them. The first two tests reduce each side to a sorted set of names, one read from the
 * declarations' text and one from the bridge's meta-objects or from source text, and report what
 * either side lacks. The type check runs the compiler over small page snippets and expects success
 * or a certain message. The last test compares version numbers and compiler options across the
 * declarations, the package file, the kit's script and the docs.
 */
#include "host/webviewcontainer.h"
#include "jsapi/kpivrajsapi.h"
#include "shelltestmain.h"

#include <QDirIterator>
#include <QMetaMethod>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <set>

namespace {

using NameSet = std::set<QString>;

// A file that cannot be opened reads as empty text, so callers have to test for content wherever
// emptiness could pass for agreement.
QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The member names of one interface of the declarations (written one per line, indented by
// eight spaces, quoted where they hold a full stop).
NameSet declaredNames(const QString &interfaceName)
{
    const QString declarations = readText(QStringLiteral(KPIVRA_SOURCE_DIR "/docs/kpivra.d.ts"));
    // The line has to match whole, brace and line break included; an interface written with an
    // extends clause would not be found and would give an empty set.
    const QString start = QStringLiteral("    interface ") + interfaceName + QLatin1String(" {\n");
    const int from = int(declarations.indexOf(start));
    // Searching onward from the start skips the ends of earlier interfaces, and exactly four
    // spaces before the brace skip the ends of nested object types, which are indented deeper.
    const int to = int(declarations.indexOf(QLatin1String("\n    }\n"), from));
    if (from < 0 || to < 0)
        return {};
    NameSet names;
    // Eight spaces and then a name character: lines of nested types, indented further, do not
    // match. The line "        'kpivra.util.isModal': " would give kpivra.util.isModal. Only
    // letters and full stops count, so a name with a digit or an underscore would be missed.
    static const QRegularExpression member(QStringLiteral("^        '?([A-Za-z.]+)'?: "), QRegularExpression::MultilineOption);
    QRegularExpressionMatchIterator it = member.globalMatch(declarations.mid(from, to - from));
    while (it.hasNext())
        names.insert(it.next().captured(1));
    return names;
}

// The page methods of a handler object: its public slots taking (JsCallContext &).
NameSet pageMethods(const QObject *handler)
{
    NameSet names;
    const QMetaObject *meta = handler->metaObject();
    // Counting from 0 rather than from methodOffset() takes in inherited slots too; the parameter
    // test then drops QObject's own, such as deleteLater().
    for (int i = 0; i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.methodType() == QMetaMethod::Slot && method.access() == QMetaMethod::Public
            && method.parameterTypes() == QList<QByteArray>{"JsCallContext&"})
            names.insert(QString::fromLatin1(method.name()));
    }
    return names;
}

QString listed(const NameSet &names)
{
    return QStringList(names.begin(), names.end()).join(QLatin1String(", "));
}

// Names in a that b lacks, so the order of the arguments matters. std::set_difference needs both
// ranges sorted alike, which std::set guarantees.
NameSet difference(const NameSet &a, const NameSet &b)
{
    NameSet result;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::inserter(result, result.end()));
    return result;
}

// A macro rather than a function because QVERIFY2 returns from the function it stands in: used in
// a helper, a failure would not end the test. Each argument appears three times in the expansion,
// so pass nothing with side effects.
#define COMPARE_NAME_SETS(actual, declared)                                                        \
    QVERIFY2((actual) == (declared),                                                               \
             qPrintable(QStringLiteral("not declared: [%1]; declared, but not there: [%2]")        \
                            .arg(listed(difference(actual, declared)), listed(difference(declared, actual)))))

} // namespace

class TestPageTypings : public QObject
{
    Q_OBJECT

private slots:
    void methodsMatchTheBridge();
    void eventsMatchTheBridge();
    void typeCheck_data();
    void typeCheck();
    void kitAsDocumented();
};

void TestPageTypings::methodsMatchTheBridge()
{
    WebViewContainer container(nullptr);
    auto *bridge = new KPivraJsApi(&container, nullptr);
    bridge->initHandlers();

    const NameSet declared = declaredNames(QStringLiteral("Methods"));
    // Without this, declarations that could not be read would surface only as a long list of
    // undeclared methods.
    QVERIFY(!declared.empty());
    NameSet namespaces;
    for (const QString &name : declared) {
        if (name.contains(QLatin1Char('.')))
            namespaces.insert(name.section(QLatin1Char('.'), 0, -2));
    }

    // Bare names go to the bridge; a handler's methods go under the namespace that the bridge
    // routes to it. A handler that no declared namespace reaches shows up as undeclared.
    NameSet actual = pageMethods(bridge);
    // Only direct children are searched, so a handler parented to another handler would escape the
    // comparison.
    const QList<JsApiHandler *> handlers = bridge->findChildren<JsApiHandler *>(QString(), Qt::FindDirectChildrenOnly);
    QVERIFY(!handlers.isEmpty());
    for (JsApiHandler *handler : handlers) {
        const NameSet methods = pageMethods(handler);
        for (const QString &method : methods) {
            // The fallback name, method and class, holds a space and parentheses, which no
            // declared name can; an unrouted method therefore always ends up in the failure
            // message.
            QString routed = QStringLiteral("%1 (%2)").arg(method, QLatin1String(handler->metaObject()->className()));
            for (const QString &ns : namespaces) {
                QString found;
                // Both conditions count: the bridge must pick this very handler and hand on the
                // method name without its namespace. For kpivra.util.isModal the namespace tried
                // is kpivra.util and the name found must be isModal.
                if (bridge->findHandler(ns + QLatin1Char('.') + method, &found) == handler && found == method)
                    routed = ns + QLatin1Char('.') + method;
            }
            actual.insert(routed);
        }
    }
    COMPARE_NAME_SETS(actual, declared);
}

void TestPageTypings::eventsMatchTheBridge()
{
    // The events are the names the bridge and its handlers send.
    NameSet actual;
    // Finds an event only where its whole name stands in one QStringLiteral, in lower-case letters
    // after the prefix; a name put together at run time would go unnoticed.
    static const QRegularExpression sent(QStringLiteral("QStringLiteral\\(\"(event\\.kpivra\\.[a-z]+)\"\\)"));
    for (const char *dir : {KPIVRA_SOURCE_DIR "/src/jsapi", KPIVRA_SOURCE_DIR "/src/handlers"}) {
        // Without the Subdirectories flag the iterator stays in the directory itself, so sources
        // in a nested folder are not scanned.
        QDirIterator it(QString::fromUtf8(dir), {QStringLiteral("*.cpp")});
        while (it.hasNext()) {
            QRegularExpressionMatchIterator match = sent.globalMatch(readText(it.next()));
            while (match.hasNext())
                actual.insert(match.next().captured(1));
        }
    }
    // Two empty sets compare equal, so a wrong source path has to fail here.
    QVERIFY(!actual.empty());
    COMPARE_NAME_SETS(actual, declaredNames(QStringLiteral("Events")));
}

void TestPageTypings::typeCheck_data()
{
    QTest::addColumn<QByteArray>("code"); // empty: the sample page
    QTest::addColumn<QString>("error"); // empty: compiles

    QTest::newRow("the sample page") << QByteArray() << QString();
    // This row has to compile, odd spellings included: defaltval, forceLoin and acitonMsg are the
    // keys that the declarations carry.
    QTest::newRow("every method and event by name")
        << QByteArray("kpivra.call('getRegistryValue', { filename: 'HKEY_CURRENT_USER\\\\x', key: 'k', defaltval: 'd' });\n"
                      "kpivra.call('skarnjsapi.setSynchronizeWorkSpace', { turnOn: true, forceLoin: false });\n"
                      "kpivra.on('event.kpivra.notifygeneralrecommendactionmsg', function (p) { console.log(p.acitonMsg); });\n"
                      "window.kpivra.call('kpivra.util.isModal').then(function (r) { console.log(r.bModal); });\n")
        << QString();
    QTest::newRow("misspelt argument") << QByteArray("kpivra.call('setSize', { widht: 300, height: 200 });\n")
                                       << QStringLiteral("'widht' does not exist");
    // The closing quote is left off the expected text so that it also matches a longer type
    // beginning with boolean, such as a union with undefined.
    QTest::newRow("argument of the wrong type") << QByteArray("kpivra.call('setDialogVisible', { visible: 'yes' });\n")
                                                << QStringLiteral("not assignable to type 'boolean");
    QTest::newRow("unknown method") << QByteArray("kpivra.call('setSizes', {});\n")
                                    << QStringLiteral("'\"setSizes\"' is not assignable");
    QTest::newRow("unknown event") << QByteArray("kpivra.on('event.kpivra.tabchanged', function () {});\n")
                                   << QStringLiteral("'\"event.kpivra.tabchanged\"' is not assignable");
    // The counterpart of the row that compiles: acitonMsg is accepted there, so actionMsg must be
    // refused here.
    QTest::newRow("payload key in today's spelling")
        << QByteArray("kpivra.on('event.kpivra.notifygeneralrecommendactionmsg', function (p) { console.log(p.actionMsg); });\n")
        << QStringLiteral("Property 'actionMsg' does not exist");
    QTest::newRow("failure reply read unchecked")
        << QByteArray("kpivra.call('getAvatarGeometry').then(function (r) { console.log(r.x); });\n")
        << QStringLiteral("Property 'x' does not exist");
}

void TestPageTypings::typeCheck()
{
    QFETCH(QByteArray, code);
    QFETCH(QString, error);

    if (QByteArray(KPIVRA_PAGE_TSC).isEmpty())
        QSKIP("no TypeScript compiler: the build installs it from the npm registry when configuring, which needs "
              "the Debian package npm and the registry (tools/typescript); configure again once both are there");

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString source = QStringLiteral(KPIVRA_SOURCE_DIR "/pages/qxo_statics/qxo_typed/typed.ts");
    if (!code.isEmpty()) {
        source = dir.filePath(QStringLiteral("page.ts"));
        // The file object lives only in this block: its destructor flushes and closes the file
        // before the compiler reads it.
        QFile file(source);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("/// <reference path=\"" KPIVRA_SOURCE_DIR "/docs/kpivra.d.ts\" />\n" + code);
    }
    // As an author compiles: the kit's script, with the build's installation of its compiler.
    QProcess tsc;
    // readAll() below reads standard output only; merging puts diagnostics from either channel
    // into the text that is searched and shown on failure.
    tsc.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KPIVRA_TYPESCRIPT_DIR"), QStringLiteral(KPIVRA_TYPESCRIPT_DIR));
    tsc.setProcessEnvironment(environment);
    // With --noEmit no JavaScript is written, which matters for the sample page, compiled where it
    // lies in the source tree.
    tsc.start(QStringLiteral(KPIVRA_PAGE_TSC), {QStringLiteral("--noEmit"), source});
    QVERIFY(tsc.waitForFinished(120000));
    const QString output = QString::fromUtf8(tsc.readAll());
    if (error.isEmpty()) {
        QVERIFY2(tsc.exitCode() == 0, qPrintable(output));
    } else {
        QVERIFY2(tsc.exitCode() != 0, "compiled");
        // A failing exit code alone could come from some unrelated error, so the expected message
        // has to be there too.
        QVERIFY2(output.contains(error), qPrintable(output));
    }
}

// What the page API docs tell an author about the TypeScript kit is what the kit does, and the
// declarations carry the plug-in's version.
void TestPageTypings::kitAsDocumented()
{
    const QString declarations = readText(QStringLiteral(KPIVRA_SOURCE_DIR "/docs/kpivra.d.ts"));
    // The colon right after the version keeps a longer number from passing: 1.2 does not match a
    // line that says 1.20.
    QVERIFY(declarations.left(1000).contains(QStringLiteral("// Page API of kpivra " KPIVRA_VERSION ":")));
    const QString package = readText(QStringLiteral(KPIVRA_SOURCE_DIR "/tools/typescript/package.json"));
    QVERIFY(package.contains(QStringLiteral("\"version\": \"" KPIVRA_VERSION "\"")));

    // Gives an empty string when the script does not start, runs over 30 seconds or exits with an
    // error; the check after the two calls turns that into a failure.
    const auto kit = [](const QString &argument) {
        QProcess script;
        script.start(QStringLiteral(KPIVRA_SOURCE_DIR "/tools/typescript/kpivra-tsc"), {argument});
        return script.waitForFinished(30000) && script.exitCode() == 0 ? QString::fromUtf8(script.readAll()).trimmed()
                                                                       : QString();
    };
    const QString options = kit(QStringLiteral("--print-options"));
    const QString version = kit(QStringLiteral("--print-version"));
    QVERIFY(!options.isEmpty() && !version.isEmpty());
    // The quote directly before the version demands an exact pin: a range such as ^5.0.0 would not
    // match 5.0.0.
    QVERIFY(package.contains(QStringLiteral("\"typescript\": \"") + version + QLatin1Char('"')));

    const QString docs = readText(QStringLiteral(KPIVRA_SOURCE_DIR "/docs/page-api.md"));
    // The \s+ parts let the sentence wrap in the docs, but the options themselves must stand on
    // one line, since the capture ends at the line break.
    const QRegularExpression documented(QStringLiteral("The\\s+options it passes before yours are exactly\\s+(--[^\\n]+)\\n"));
    const QRegularExpressionMatch match = documented.match(docs);
    QVERIFY2(match.hasMatch(), "the docs give no options");
    QCOMPARE(match.captured(1).trimmed(), options);
    QVERIFY(docs.contains(QStringLiteral("tools/typescript/package-lock.json` (") + version));
}

KPIVRA_SHELL_TEST_MAIN(TestPageTypings)
#include "tst_pagetypings.moc"
