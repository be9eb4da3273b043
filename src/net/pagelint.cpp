/*
 * Scans a site's pages, scripts and style sheets as text, with regular expressions, and lists what
 * would fail once the pop-up loads them. checkFile() and checkSite() both go through checkText(),
 * which picks the entry of FileCheck that fits the file; page() passes inline scripts and styles
 * on to script() and styleSheet(), and the URLs they find end in url(). Offsets always count from
 * the start of the whole file, so that one LineIndex can turn them into lines. checkSite() first
 * works out the complete set of pinned paths, because the site-wide rules in url() need it.
 */
#include "net/pagelint.h"

#include "net/pagepins.h"
#include "net/pagesigner.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <vector>

namespace {

// One line of the rule list that rulesText() prints.
struct RuleText
{
    const char *name;
    const char *summary;
};

// Only rulesText() reads this table. The checks pass the same names to add() as plain literals, so
// a rule that is added or renamed has to change in both places.
constexpr RuleText rules[] = {
    {"inline-handler", "an inline event handler (onclick=\"...\") does not run under the page's policy"},
    {"javascript-url", "a javascript: URL does not run under the page's policy"},
    {"eval", "eval, new Function and timers given text throw, unless allowPageEval is on"},
    {"frame", "a sub-frame (iframe, frame) loads nothing and cuts the page off the bridge"},
    {"plugin-object", "object, embed and applet elements do not load under the page's policy"},
    {"worker", "workers do not start under the page's policy"},
    {"script-url", "a script from a data: or blob: URL does not run"},
    {"https", "https requests fail: pop-ups load over http only"},
    {"unpinned", "what publish cannot pin (outside the site, or named only by a script) fails unless it is a signed script"},
    {"missing", "a file that a page or style sheet names is not in the site: publish stops there"},
    {"refresh-target", "a refresh to anything but a page (.html, .htm) fails its check"},
};

// What the web view does with what a URL names, which decides its check: a page checks by its
// signature, a script by its pin or its signature, anything else (style sheets, images, fonts,
// media, data) by its pin alone.
enum class Load { Script, Resource, Document, Unknown };

// 1-based line numbers of positions in a text.
class LineIndex
{
public:
    explicit LineIndex(const QString &text)
    {
        // The first line starts at 0 even in an empty text, so lineOf() gives at least 1 for an
        // offset of 0 or more.
        m_starts.push_back(0);
        for (int i = 0; i < text.size(); ++i) {
            if (text.at(i) == QLatin1Char('\n'))
                m_starts.push_back(i + 1);
        }
    }
    int lineOf(int offset) const
    {
        return int(std::upper_bound(m_starts.begin(), m_starts.end(), offset) - m_starts.begin());
    }

private:
    std::vector<int> m_starts;
};

// `text` with the ranges replaced by spaces, line breaks kept, so that offsets stay.
void blank(QString &text, int from, int to)
{
    for (int i = from; i < to && i < text.size(); ++i) {
        if (text.at(i) != QLatin1Char('\n'))
            text[i] = QLatin1Char(' ');
    }
}

// `text` with what `pattern` matches blanked (comments, say).
QString withoutMatches(const QString &text, const QRegularExpression &pattern)
{
    // Matches are sought in the untouched text and blanked in the copy; both keep the same length,
    // so an offset in one holds in the other.
    QString result = text;
    QRegularExpressionMatchIterator it = pattern.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch found = it.next();
        blank(result, int(found.capturedStart()), int(found.capturedEnd()));
    }
    return result;
}

// A script's text split as its engine reads it: the code with comments blanked, the same with
// string contents blanked too, and each string literal with the offset of its first character.
struct ScriptText
{
    QString withoutComments;
    QString codeOnly;
    QList<QPair<int, QString>> strings;
};

ScriptText splitScript(const QString &script)
{
    ScriptText result{script, script, {}};
    int i = 0;
    while (i < script.size()) {
        const QChar c = script.at(i);
        const QChar next = i + 1 < script.size() ? script.at(i + 1) : QChar();
        if (c == QLatin1Char('/') && next == QLatin1Char('/')) {
            int end = script.indexOf(QLatin1Char('\n'), i);
            // An unclosed comment, here or in the block form below, runs to the end of the script.
            end = end < 0 ? int(script.size()) : end;
            blank(result.withoutComments, i, end);
            blank(result.codeOnly, i, end);
            i = end;
        } else if (c == QLatin1Char('/') && next == QLatin1Char('*')) {
            int end = script.indexOf(QLatin1String("*/"), i + 2);
            end = end < 0 ? int(script.size()) : end + 2;
            blank(result.withoutComments, i, end);
            blank(result.codeOnly, i, end);
            i = end;
        } else if (c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('`')) {
            int end = i + 1;
            QString value;
            // A quoted string also ends at a line break, so a stray quote swallows no more than
            // the rest of its line; a backquoted one may span lines.
            while (end < script.size() && script.at(end) != c && (c == QLatin1Char('`') || script.at(end) != QLatin1Char('\n'))) {
                // The character after a backslash is taken as it stands, so an escaped quote does
                // not end the string. The value drops the backslash and can be shorter than the
                // source, which is why only the literal's start is kept as its offset.
                if (script.at(end) == QLatin1Char('\\') && end + 1 < script.size())
                    ++end;
                value += script.at(end);
                ++end;
            }
            result.strings.append({i + 1, value});
            // The quotes themselves stay in codeOnly; only what lies between them is blanked.
            blank(result.codeOnly, i + 1, end);
            i = end + 1;
        } else {
            ++i;
        }
    }
    return result;
}

// The path of a URL without its query and fragment, and the path's suffix in lower case.
QString urlSuffix(const QString &url)
{
    QString path = url.section(QLatin1Char('#'), 0, 0).section(QLatin1Char('?'), 0, 0);
    const int slash = int(path.lastIndexOf(QLatin1Char('/')));
    // The directories go first, so that a dot in one of them is not taken for a suffix:
    // "v1.2/start" has none, while "a/Page.HTML?x=1#top" gives "html".
    path = path.mid(slash + 1);
    const int dot = int(path.lastIndexOf(QLatin1Char('.')));
    return dot < 0 ? QString() : path.mid(dot + 1).toLower();
}

bool hasScheme(const QString &url)
{
    // No slash may come before the colon, so "img/a:b.png" counts as a relative path and
    // "mailto:x" as a URL with a scheme.
    static const QRegularExpression scheme(QStringLiteral("^[a-zA-Z][a-zA-Z0-9+.-]*:"));
    return scheme.match(url).hasMatch();
}

// The site's files that publish pins: what its pages name, and what the style sheets they load
// name in turn, as paths relative to the site.
using SitePaths = QSet<QString>;

// Collects the findings of one file. With the site's pinned paths it also checks what is
// only known of the whole site: references to files it does not hold, and files that scripts
// load but no page names.
class FileCheck
{
public:
    // `text` must be the whole file, even when only parts of it are checked later, since the line
    // numbers are counted in it. `pinned` is null when a single file is checked; otherwise the set
    // is not copied and has to outlive this object.
    FileCheck(const QString &siteDir, const QString &relativePath, const QString &text, bool allowEval,
              const SitePaths *pinned)
        : m_siteDir(siteDir)
        , m_file(relativePath)
        , m_lines(text)
        , m_allowEval(allowEval)
        , m_pinned(pinned)
    {
    }

    // In the order of their lines.
    QList<PageLint::Finding> findings() const
    {
        QList<PageLint::Finding> sorted = m_findings;
        // Findings arrive rule by rule and not line by line, hence the sort; it is stable, so
        // those on the same line keep the order in which they were found.
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const PageLint::Finding &a, const PageLint::Finding &b) { return a.line < b.line; });
        return sorted;
    }

    void page(const QString &source);
    // `base` is the offset of `source` in the file: 0 for a file of its own, the start of the
    // element's text for an inline script. The style sheet check below uses it the same way.
    void script(const QString &source, int base);
    void styleSheet(const QString &source, int base);

private:
    // `offset` counts from the start of the file; callers that work on a part add its base first.
    void add(int offset, const char *rule, const QString &message)
    {
        m_findings.append({m_file, m_lines.lineOf(offset), QLatin1String(rule), message});
    }
    // A URL that markup or a style sheet names (byScript false), or a script's string.
    void url(Load kind, const QString &value, int offset, bool byScript = false);
    void tag(const QString &name, const QString &attributes, int base);

    QString m_siteDir;
    QString m_file;
    LineIndex m_lines;
    bool m_allowEval;
    const SitePaths *m_pinned;
    QList<PageLint::Finding> m_findings;
};

// The site path that a relative URL written in the file `from` names, or empty.
QString sitePath(const QString &from, const QString &url)
{
    // A URL that starts with "//" names a host although it has no scheme, so it is outside the
    // site too.
    if (url.isEmpty() || hasScheme(url) || url.startsWith(QLatin1String("//")))
        return {};
    const QString path = url.section(QLatin1Char('#'), 0, 0).section(QLatin1Char('?'), 0, 0);
    if (path.isEmpty())
        return {};
    // A leading slash means the site's root; anything else starts from the directory of `from`. In
    // "sub/page.html", "../img/a.png?v=2" becomes "sub/../img/a.png" and then "img/a.png", while
    // "/css/a.css" becomes "css/a.css". This is the form of the keys in checkSite(), so the two
    // can be compared.
    const QString cleaned = QDir::cleanPath(path.startsWith(QLatin1Char('/')) ? path.mid(1)
                                                                              : QFileInfo(from).path() + QLatin1Char('/') + path);
    // A path that still climbs after cleaning leaves the site: "../a.png" in "index.html" gives an
    // empty result.
    return cleaned.startsWith(QLatin1String("..")) ? QString() : cleaned;
}

// Sorts the URL by its scheme first, then by its place in or outside the site. The order matters:
// javascript:, data:, blob: and https: each have their own answer and must be dealt with before
// the general test for other schemes drops what is left, except http:.
void FileCheck::url(Load kind, const QString &value, int offset, bool byScript)
{
    const QString target = value.trimmed();
    const QString lower = target.toLower();
    // An empty value or a bare fragment names nothing to load.
    if (target.isEmpty() || target.startsWith(QLatin1Char('#')))
        return;
    if (lower.startsWith(QLatin1String("javascript:"))) {
        add(offset, "javascript-url", target.left(40) + QLatin1String(" does not run; attach code with addEventListener"));
        return;
    }
    if (lower.startsWith(QLatin1String("data:")) || lower.startsWith(QLatin1String("blob:"))) {
        // Only a script is reported here; an image given as a data: URL, say, passes without a
        // finding.
        if (kind == Load::Script)
            add(offset, "script-url", QStringLiteral("a script from a %1 URL does not run; load a signed .js file")
                                          .arg(lower.section(QLatin1Char(':'), 0, 0)));
        return;
    }
    if (lower.startsWith(QLatin1String("https:"))) {
        add(offset, "https", target + QLatin1String(" is refused: pop-ups load over http only"));
        return;
    }
    // Other schemes, such as mailto: or about:, give no finding. An http: URL goes on, and
    // sitePath() then finds it outside the site.
    if (hasScheme(target) && !lower.startsWith(QLatin1String("http:")))
        return;
    const QString suffix = urlSuffix(target);
    // A refresh is judged by its suffix alone, so "next/" with no file name is reported as well.
    if (kind == Load::Document && suffix != QLatin1String("html") && suffix != QLatin1String("htm")) {
        add(offset, "refresh-target", target + QLatin1String(" is no page (.html, .htm): it fails its check and closes the pop-up"));
        return;
    }
    const QString path = sitePath(m_file, target);
    // This needs no knowledge of the site's files, so checkFile() reports it too. Scripts and
    // refresh targets outside the site get no finding.
    if (path.isEmpty()) {
        // Outside the site: nothing pins it there, and only a signed script passes unpinned.
        if (kind == Load::Resource)
            add(offset, "unpinned", target + QLatin1String(" lies outside the site, where publish pins nothing: unpinned, "
                                                           "only a signed script passes, and this closes the pop-up"));
        return;
    }
    // What follows needs the whole site, which checkFile() does not have.
    if (!m_pinned)
        return;
    // Markup must name files that exist. A script's string is only a guess at a file name, so one
    // that matches no file is let go, and one that does is reported only if no page or style sheet
    // pins it.
    const bool inSite = QFileInfo::exists(QDir(m_siteDir).filePath(path));
    if (!byScript && !inSite && kind != Load::Document)
        add(offset, "missing", target + QLatin1String(" is not in the site: publish stops at it"));
    else if (byScript && inSite && kind == Load::Resource && !m_pinned->contains(path))
        add(offset, "unpinned", target + QLatin1String(" is loaded by script, and publish pins only what pages and their "
                                                       "style sheets name: name it in the page (<link rel=\"prefetch\" href=\"")
                                    + target + QLatin1String("\">) so that it is pinned"));
}

void FileCheck::script(const QString &source, int base)
{
    const ScriptText text = splitScript(source);
    // Runs one pattern over one view of the script and reports each match, with the pattern's
    // first group put in place of %1. Every pattern therefore needs a group. Both views are as
    // long as the source, so a match's start plus `base` is its offset in the file.
    const auto match = [&](const QString &in, const char *pattern, const char *rule, const QString &message) {
        const QRegularExpression expression{QString::fromLatin1(pattern)};
        QRegularExpressionMatchIterator it = expression.globalMatch(in);
        while (it.hasNext()) {
            const QRegularExpressionMatch found = it.next();
            add(base + int(found.capturedStart()), rule, message.arg(found.captured(1)));
        }
    };
    if (!m_allowEval) {
        // Searched in codeOnly, so that a text such as "do not call eval(x)" inside a string is
        // not reported. Patterns that have to read a string, such as the element name given to
        // createElement, use withoutComments instead.
        match(text.codeOnly, "\\b(eval)\\s*\\(", "eval", QStringLiteral("%1 throws under the page's policy"));
        match(text.codeOnly, "\\b(new\\s+Function|Function)\\s*\\(", "eval", QStringLiteral("%1 throws under the page's policy"));
        // Only a call whose first argument starts with a quote is reported; setTimeout(run, 50)
        // passes.
        match(text.withoutComments, "\\b(set(?:Timeout|Interval))\\s*\\(\\s*['\"]", "eval",
              QStringLiteral("%1 given text does nothing under the page's policy; give it a function"));
    }
    // The (?i) sits inside the group, so the element name matches in either case while
    // createElement must be written exactly.
    match(text.withoutComments, "\\bcreateElement\\s*\\(\\s*['\"]((?i)i?frame)['\"]", "frame",
          QStringLiteral("frames made by script (%1) load nothing and cut the page off the bridge"));
    match(text.withoutComments, "\\bcreateElement\\s*\\(\\s*['\"]((?i)object|embed|applet)['\"]", "plugin-object",
          QStringLiteral("plug-in elements made by script (%1) do not load under the page's policy"));
    match(text.codeOnly, "\\bnew\\s+((?:Shared)?Worker)\\s*\\(", "worker", QStringLiteral("%1 does not start under the page's policy"));
    match(text.withoutComments, "\\bsetAttribute\\s*\\(\\s*['\"](on\\w+)['\"]", "inline-handler",
          QStringLiteral("%1 attributes set by script do not run under the page's policy; use addEventListener"));

    // Looks for markup that a script writes as text, as in innerHTML = "<iframe src=...>".
    static const QRegularExpression markup(QStringLiteral("<\\s*(i?frame|object|embed|applet)\\b"), QRegularExpression::CaseInsensitiveOption);
    // The whole string must look like a file name, without spaces, quotes or angle brackets:
    // "img/a.png" matches, "see a.png" does not.
    static const QRegularExpression fileName(QStringLiteral("^[^\\s'\"<>]+\\.([A-Za-z0-9]+)$"));
    for (const auto &literal : text.strings) {
        const int offset = base + literal.first;
        const QString &value = literal.second;
        const QRegularExpressionMatch written = markup.match(value);
        if (written.hasMatch()) {
            const QString element = written.captured(1).toLower();
            if (element.endsWith(QLatin1String("frame")))
                add(offset, "frame", QStringLiteral("%1 elements written by script load nothing and cut the page off the bridge").arg(element));
            else
                add(offset, "plugin-object", QStringLiteral("%1 elements do not load under the page's policy").arg(element));
        }
        if (value.trimmed().toLower().startsWith(QLatin1String("javascript:"))) {
            // The kind does not matter here, since url() answers javascript: before it looks at
            // it.
            url(Load::Unknown, value, offset);
            continue;
        }
        const QRegularExpressionMatch named = fileName.match(value);
        // The last argument marks the name as a script's string, which exempts it from the
        // "missing" rule and puts it under the one for files that no page names.
        if (named.hasMatch() && PageSigner::isLoadedResource(value))
            url(Load::Resource, value, offset, true);
    }
}

void FileCheck::styleSheet(const QString &source, int base)
{
    static const QRegularExpression comment(QStringLiteral("/\\*.*?\\*/"), QRegularExpression::DotMatchesEverythingOption);
    // Comments are blanked and not cut out, so that commented rules are skipped and the offsets
    // still fit the file.
    const QString text = withoutMatches(source, comment);
    // Style sheets are pinned like the rest: an imported one is a reference as url() is.
    static const QRegularExpression imports(QStringLiteral("@import\\s+['\"]([^'\"]+)['\"]"), QRegularExpression::CaseInsensitiveOption);
    QRegularExpressionMatchIterator it = imports.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch found = it.next();
        url(Load::Resource, found.captured(1), base + int(found.capturedStart(1)));
    }
    // This also finds @import url(...); the pattern above takes only the form with a bare string,
    // so no import is counted twice. The \\1 asks for the same quote, or none, on both sides.
    static const QRegularExpression urls(QStringLiteral("url\\(\\s*(['\"]?)([^'\")]*)\\1\\s*\\)"), QRegularExpression::CaseInsensitiveOption);
    it = urls.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch found = it.next();
        const int at = int(found.capturedStart(2));
        const QString value = found.captured(2);
        url(Load::Resource, value, base + at);
    }
}

// `attributes` is the text between the tag's name and its ">", and `base` is its offset in the
// file. The first loop reads every attribute and reports what is wrong on any element; the tests
// after it depend on the element's name, which must be in lower case.
void FileCheck::tag(const QString &name, const QString &attributes, int base)
{
    // A name, then optionally a value in double quotes (group 2), in single quotes (group 3) or
    // bare (group 4).
    static const QRegularExpression attribute(
        QStringLiteral("([^\\s\"'>/=]+)(?:\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)'|([^\\s\"'>]+)))?"));
    QHash<QString, QPair<QString, int>> values; // lower-case name: value and its offset
    QRegularExpressionMatchIterator it = attribute.globalMatch(attributes);
    while (it.hasNext()) {
        const QRegularExpressionMatch found = it.next();
        const QString attributeName = found.captured(1).toLower();
        int group = 2;
        // A group that took no part starts at -1, while an empty value such as src="" has a real
        // start, so the start is tested and not the text. An attribute with no value ends at group
        // 4 with an empty text, and its name's offset stands in below.
        while (group < 4 && found.capturedStart(group) < 0)
            ++group;
        const QString value = found.captured(group);
        const int at = base + int(found.capturedStart(group) < 0 ? found.capturedStart(1) : found.capturedStart(group));
        values.insert(attributeName, {value, at});
        if (attributeName.size() > 2 && attributeName.startsWith(QLatin1String("on")))
            add(base + int(found.capturedStart(1)), "inline-handler",
                attributeName + QLatin1String("=\"...\" does not run under the page's policy; attach it with addEventListener"));
        else if (value.trimmed().toLower().startsWith(QLatin1String("javascript:")))
            url(Load::Unknown, value, at);
        else if (attributeName == QLatin1String("style"))
            styleSheet(value, at);
    }
    // An attribute that the tag lacks gives no finding.
    const auto urlOf = [&](const char *attributeName, Load kind) {
        const auto entry = values.constFind(QLatin1String(attributeName));
        if (entry != values.constEnd())
            url(kind, entry->first, entry->second);
    };
    if (name == QLatin1String("iframe") || name == QLatin1String("frame")) {
        add(base, "frame", QStringLiteral("%1 elements load nothing and cut the page off the bridge; show everything in the page itself").arg(name));
    } else if (name == QLatin1String("object") || name == QLatin1String("embed") || name == QLatin1String("applet")) {
        add(base, "plugin-object", QStringLiteral("%1 elements do not load under the page's policy; use <img> for images").arg(name));
    } else if (name == QLatin1String("script")) {
        urlOf("src", Load::Script);
    } else if (name == QLatin1String("img")) {
        urlOf("src", Load::Resource);
        const auto srcset = values.constFind(QStringLiteral("srcset"));
        if (srcset != values.constEnd()) {
            // "a.png 1x, b.png 2x" gives "a.png" and "b.png": each candidate is cut at its first
            // space. All are reported at the start of the srcset value.
            for (const QString &candidate : srcset->first.split(QLatin1Char(','), Qt::SkipEmptyParts))
                url(Load::Resource, candidate.trimmed().section(QLatin1Char(' '), 0, 0), srcset->second);
        }
    } else if (name == QLatin1String("input") && values.value(QStringLiteral("type")).first.toLower() == QLatin1String("image")) {
        urlOf("src", Load::Resource);
    } else if (name == QLatin1String("video") || name == QLatin1String("audio") || name == QLatin1String("source")
               || name == QLatin1String("track")) {
        urlOf("src", Load::Resource);
        urlOf("poster", Load::Resource);
    } else if (name == QLatin1String("link")) {
        // Any link counts, whatever its rel, so a prefetch link of the kind that the "unpinned"
        // message suggests is checked like a style sheet.
        urlOf("href", Load::Resource);
    } else if (name == QLatin1String("meta")
               && values.value(QStringLiteral("http-equiv")).first.toLower() == QLatin1String("refresh")) {
        const auto content = values.constFind(QStringLiteral("content"));
        static const QRegularExpression target(QStringLiteral("url\\s*=\\s*['\"]?([^'\"\\s]+)"), QRegularExpression::CaseInsensitiveOption);
        // "5; url=next.html" gives "next.html". A refresh without a url= part names no target and
        // is left alone.
        const QRegularExpressionMatch found = content == values.constEnd() ? QRegularExpressionMatch() : target.match(content->first);
        if (found.hasMatch())
            url(Load::Document, found.captured(1), content->second);
    }
    if (values.contains(QStringLiteral("background")))
        urlOf("background", Load::Resource);
}

// Goes from start tag to start tag. Each match moves `at` past the tag, and past its text for
// script and style, so the loop ends when no start tag is left.
void FileCheck::page(const QString &source)
{
    static const QRegularExpression comment(QStringLiteral("<!--.*?-->"), QRegularExpression::DotMatchesEverythingOption);
    const QString text = withoutMatches(source, comment);
    // Asks for a space or the start before "src", so that data-src does not make an inline script
    // look like a loaded one.
    static const QRegularExpression scriptSource(QStringLiteral("(^|\\s)src\\s*="), QRegularExpression::CaseInsensitiveOption);
    // Quoted values are matched as a whole, so a ">" inside one does not end the tag.
    static const QRegularExpression startTag(QStringLiteral("<([a-zA-Z][a-zA-Z0-9-]*)((?:[^>\"']|\"[^\"]*\"|'[^']*')*)>"));
    int at = 0;
    while (true) {
        const QRegularExpressionMatch found = startTag.match(text, at);
        if (!found.hasMatch())
            break;
        const QString name = found.captured(1).toLower();
        tag(name, found.captured(2), int(found.capturedStart(2)));
        at = int(found.capturedEnd());
        if (name != QLatin1String("script") && name != QLatin1String("style"))
            continue;
        // The element's text, to its end tag, is script or style sheet, not markup.
        const int end = int(text.indexOf(QLatin1String("</") + name, at, Qt::CaseInsensitive));
        // Without an end tag, the rest of the file is the element's text.
        const int contentEnd = end < 0 ? int(text.size()) : end;
        // Taken from the source and not from the blanked text: a script wrapped in "<!--" and
        // "-->" is blanked there as if it were a page comment, but its code still has to be
        // checked.
        const QString content = source.mid(at, contentEnd - at);
        if (name == QLatin1String("style"))
            styleSheet(content, at);
        else if (!found.captured(2).contains(scriptSource))
            script(content, at);
        at = contentEnd;
    }
}

} // namespace

PageLint::PageLint(const QString &siteDir, bool allowEval)
    : m_siteDir(siteDir)
    , m_allowEval(allowEval)
{
}

namespace {

// Checks one file by its kind, which its path decides; a file that is no page, script or style
// sheet gives no findings.
QList<PageLint::Finding> checkText(const QString &siteDir, const QString &relativePath, const QByteArray &bytes,
                                   bool allowEval, const SitePaths *pinned)
{
    const std::optional<pagesignature::BlockStyle> style = PageSigner::styleOfFile(relativePath);
    // Offsets count the characters of this decoded text and not the file's bytes. FileCheck gets
    // the same text for its line index, so the two agree.
    const QString text = QString::fromUtf8(bytes);
    FileCheck check(siteDir, relativePath, text, allowEval, pinned);
    if (style == pagesignature::BlockStyle::Html)
        check.page(text);
    else if (style == pagesignature::BlockStyle::Script)
        check.script(text, 0);
    else if (QFileInfo(relativePath).suffix().toLower() == QLatin1String("css"))
        check.styleSheet(text, 0);
    return check.findings();
}

} // namespace

QList<PageLint::Finding> PageLint::checkFile(const QString &relativePath, const QByteArray &bytes) const
{
    // Without the pinned paths, the rules that need the whole site stay silent.
    return checkText(m_siteDir, relativePath, bytes, m_allowEval, nullptr);
}

QList<PageLint::Finding> PageLint::checkSite() const
{
    // Being sorted by path, the map also gives the findings a fixed order, file by file.
    QMap<QString, QByteArray> site; // the bytes of each file, by its path in the site
    const QDir root(QFileInfo(m_siteDir).absoluteFilePath());
    QDirIterator it(root.path(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        // A file that cannot be opened is left out without a finding.
        if (file.open(QIODevice::ReadOnly))
            site.insert(root.relativeFilePath(file.fileName()), file.readAll());
    }
    // What publish will pin: what the pages name and, in turn, the style sheets they load.
    SitePaths pinned;
    QStringList named;
    for (auto page = site.constBegin(); page != site.constEnd(); ++page) {
        if (PageSigner::styleOfFile(page.key()) != pagesignature::BlockStyle::Html)
            continue;
        for (const pagepins::Reference &reference : pagepins::referencedBy(page.value()))
            named << sitePath(page.key(), QString::fromUtf8(reference.target));
    }
    // Works through the list while style sheets add to it. The test against `pinned` handles each
    // path once, so two style sheets that import each other do not keep the loop going.
    while (!named.isEmpty()) {
        const QString path = named.takeFirst();
        if (path.isEmpty() || pinned.contains(path))
            continue;
        // A path that no file has may get in here too. That does no harm, since url() asks whether
        // the file exists before it looks into the set.
        pinned.insert(path);
        if (path.endsWith(QLatin1String(".css"), Qt::CaseInsensitive)) {
            for (const QByteArray &target : pagepins::referencedByStyleSheet(site.value(path)))
                named << sitePath(path, QString::fromUtf8(target));
        }
    }
    QList<Finding> findings;
    // A second pass, since any page may pin a file that an earlier one's script loads; the set has
    // to be complete before the first check.
    for (auto file = site.constBegin(); file != site.constEnd(); ++file)
        findings += checkText(m_siteDir, file.key(), file.value(), m_allowEval, &pinned);
    return findings;
}

QString PageLint::rulesText()
{
    QString text;
    for (const RuleText &rule : rules)
        text += QStringLiteral("  %1 %2\n").arg(QLatin1String(rule.name), -16).arg(QLatin1String(rule.summary));
    return text;
}
