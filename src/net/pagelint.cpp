#include "net/pagelint.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <vector>

namespace {

struct RuleText
{
    const char *name;
    const char *summary;
};

constexpr RuleText rules[] = {
    {"inline-handler", "an inline event handler (onclick=\"...\") does not run under the page's policy"},
    {"javascript-url", "a javascript: URL does not run under the page's policy"},
    {"eval", "eval, new Function and timers given text throw, unless allowPageEval is on"},
    {"frame", "a sub-frame (iframe, frame) loads nothing and cuts the page off the bridge"},
    {"plugin-object", "object, embed and applet elements do not load under the page's policy"},
    {"worker", "workers do not start under the page's policy"},
    {"script-url", "a script from a data: or blob: URL, or from a file that is no .js, fails"},
    {"https", "https requests fail: pop-ups load over http only"},
    {"unsigned-image", "images other than PNG fail their check and close the pop-up"},
    {"web-font", "font files fail their check and close the pop-up"},
    {"unsigned-data", "data that a page fetches (JSON, text, XML) fails its check and closes the pop-up"},
    {"unsigned-media", "audio and video files fail their check and close the pop-up"},
    {"refresh-target", "a refresh to anything but a page (.html, .htm) fails its check"},
};

const QStringList fontSuffixes{QStringLiteral("woff"), QStringLiteral("woff2"), QStringLiteral("ttf"),
                               QStringLiteral("otf"), QStringLiteral("eot")};
const QStringList imageSuffixes{QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"),
                                QStringLiteral("gif"), QStringLiteral("webp"), QStringLiteral("svg"),
                                QStringLiteral("bmp"), QStringLiteral("ico")};
const QStringList dataSuffixes{QStringLiteral("json"), QStringLiteral("txt"), QStringLiteral("xml"),
                               QStringLiteral("csv")};
const QStringList mediaSuffixes{QStringLiteral("mp3"), QStringLiteral("mp4"), QStringLiteral("ogg"),
                                QStringLiteral("webm"), QStringLiteral("wav")};

// What the web view does with what a URL names, which decides its check.
enum class Load { Script, Image, Font, Media, StyleSheet, Document, Unknown };

// 1-based line numbers of positions in a text.
class LineIndex
{
public:
    explicit LineIndex(const QString &text)
    {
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
            while (end < script.size() && script.at(end) != c && (c == QLatin1Char('`') || script.at(end) != QLatin1Char('\n'))) {
                if (script.at(end) == QLatin1Char('\\') && end + 1 < script.size())
                    ++end;
                value += script.at(end);
                ++end;
            }
            result.strings.append({i + 1, value});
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
    path = path.mid(slash + 1);
    const int dot = int(path.lastIndexOf(QLatin1Char('.')));
    return dot < 0 ? QString() : path.mid(dot + 1).toLower();
}

bool hasScheme(const QString &url)
{
    static const QRegularExpression scheme(QStringLiteral("^[a-zA-Z][a-zA-Z0-9+.-]*:"));
    return scheme.match(url).hasMatch();
}

bool isPngFile(const QString &path)
{
    QFile file(path);
    // The file signature and the IHDR chunk's header: what the plug-in lets through.
    return file.open(QIODevice::ReadOnly)
        && file.read(16) == QByteArray("\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR", 16);
}

// Collects the findings of one file.
class FileCheck
{
public:
    FileCheck(const QString &siteDir, const QString &relativePath, const QString &text, bool allowEval)
        : m_siteDir(siteDir)
        , m_file(relativePath)
        , m_lines(text)
        , m_allowEval(allowEval)
    {
    }

    // In the order of their lines.
    QList<PageLint::Finding> findings() const
    {
        QList<PageLint::Finding> sorted = m_findings;
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const PageLint::Finding &a, const PageLint::Finding &b) { return a.line < b.line; });
        return sorted;
    }

    void page(const QString &source);
    void script(const QString &source, int base);
    void styleSheet(const QString &source, int base);

private:
    void add(int offset, const char *rule, const QString &message)
    {
        m_findings.append({m_file, m_lines.lineOf(offset), QLatin1String(rule), message});
    }
    void url(Load kind, const QString &value, int offset);
    void tag(const QString &name, const QString &attributes, int base);
    // The local file a relative URL names, or empty.
    QString localFile(const QString &url) const;

    QString m_siteDir;
    QString m_file;
    LineIndex m_lines;
    bool m_allowEval;
    QList<PageLint::Finding> m_findings;
};

QString FileCheck::localFile(const QString &url) const
{
    if (url.isEmpty() || hasScheme(url) || url.startsWith(QLatin1String("//")))
        return {};
    const QString path = url.section(QLatin1Char('#'), 0, 0).section(QLatin1Char('?'), 0, 0);
    const QString fromRoot = path.startsWith(QLatin1Char('/'))
        ? path.mid(1)
        : QFileInfo(m_file).path() + QLatin1Char('/') + path;
    const QString cleaned = QDir::cleanPath(fromRoot);
    return cleaned.startsWith(QLatin1String("..")) ? QString() : QDir(m_siteDir).filePath(cleaned);
}

void FileCheck::url(Load kind, const QString &value, int offset)
{
    const QString target = value.trimmed();
    const QString lower = target.toLower();
    if (target.isEmpty() || target.startsWith(QLatin1Char('#')))
        return;
    if (lower.startsWith(QLatin1String("javascript:"))) {
        add(offset, "javascript-url", target.left(40) + QLatin1String(" does not run; attach code with addEventListener"));
        return;
    }
    if (lower.startsWith(QLatin1String("data:")) || lower.startsWith(QLatin1String("blob:"))) {
        if (kind == Load::Script)
            add(offset, "script-url", QStringLiteral("a script from a %1 URL does not run; load a signed .js file")
                                          .arg(lower.section(QLatin1Char(':'), 0, 0)));
        return;
    }
    if (kind == Load::StyleSheet)
        return; // style sheets pass unchecked, over https too
    if (lower.startsWith(QLatin1String("https:"))) {
        add(offset, "https", target + QLatin1String(" is refused: pop-ups load over http only"));
        return;
    }
    if (hasScheme(target) && !lower.startsWith(QLatin1String("http:")))
        return;
    const QString suffix = urlSuffix(target);
    switch (kind) {
    case Load::Script:
        if (suffix != QLatin1String("js"))
            add(offset, "script-url", target + QLatin1String(" is no .js file: only .js files are signed as scripts"));
        break;
    case Load::Image:
        if (suffix == QLatin1String("png")) {
            const QString file = localFile(target);
            if (!file.isEmpty() && QFileInfo::exists(file) && !isPngFile(file))
                add(offset, "unsigned-image", target + QLatin1String(" is named .png but holds no PNG image: it fails its check"));
        } else if (!fontSuffixes.contains(suffix)) {
            add(offset, "unsigned-image", target + QLatin1String(": images other than PNG fail their check and close the pop-up; convert it to PNG"));
        } else {
            add(offset, "web-font", target + QLatin1String(": font files fail their check and close the pop-up; put the font into the style sheet as a data: URL"));
        }
        break;
    case Load::Font:
        add(offset, "web-font", target + QLatin1String(": font files fail their check and close the pop-up; put the font into the style sheet as a data: URL"));
        break;
    case Load::Media:
        add(offset, "unsigned-media", target + QLatin1String(": audio and video files fail their check and close the pop-up"));
        break;
    case Load::Document:
        if (suffix != QLatin1String("html") && suffix != QLatin1String("htm"))
            add(offset, "refresh-target", target + QLatin1String(" is no page (.html, .htm): it fails its check and closes the pop-up"));
        break;
    case Load::StyleSheet:
    case Load::Unknown:
        break;
    }
}

void FileCheck::script(const QString &source, int base)
{
    const ScriptText text = splitScript(source);
    const auto match = [&](const QString &in, const char *pattern, const char *rule, const QString &message) {
        const QRegularExpression expression{QString::fromLatin1(pattern)};
        QRegularExpressionMatchIterator it = expression.globalMatch(in);
        while (it.hasNext()) {
            const QRegularExpressionMatch found = it.next();
            add(base + int(found.capturedStart()), rule, message.arg(found.captured(1)));
        }
    };
    if (!m_allowEval) {
        match(text.codeOnly, "\\b(eval)\\s*\\(", "eval", QStringLiteral("%1 throws under the page's policy"));
        match(text.codeOnly, "\\b(new\\s+Function|Function)\\s*\\(", "eval", QStringLiteral("%1 throws under the page's policy"));
        match(text.withoutComments, "\\b(set(?:Timeout|Interval))\\s*\\(\\s*['\"]", "eval",
              QStringLiteral("%1 given text does nothing under the page's policy; give it a function"));
    }
    match(text.withoutComments, "\\bcreateElement\\s*\\(\\s*['\"]((?i)i?frame)['\"]", "frame",
          QStringLiteral("frames made by script (%1) load nothing and cut the page off the bridge"));
    match(text.withoutComments, "\\bcreateElement\\s*\\(\\s*['\"]((?i)object|embed|applet)['\"]", "plugin-object",
          QStringLiteral("plug-in elements made by script (%1) do not load under the page's policy"));
    match(text.codeOnly, "\\bnew\\s+((?:Shared)?Worker)\\s*\\(", "worker", QStringLiteral("%1 does not start under the page's policy"));
    match(text.withoutComments, "\\bsetAttribute\\s*\\(\\s*['\"](on\\w+)['\"]", "inline-handler",
          QStringLiteral("%1 attributes set by script do not run under the page's policy; use addEventListener"));

    static const QRegularExpression markup(QStringLiteral("<\\s*(i?frame|object|embed|applet)\\b"), QRegularExpression::CaseInsensitiveOption);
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
            url(Load::Unknown, value, offset);
            continue;
        }
        const QRegularExpressionMatch named = fileName.match(value);
        if (!named.hasMatch())
            continue;
        const QString suffix = named.captured(1).toLower();
        if (dataSuffixes.contains(suffix))
            add(offset, "unsigned-data", value + QLatin1String(": data that a page fetches fails its check and closes the pop-up; put it into a signed script"));
        else if (fontSuffixes.contains(suffix))
            url(Load::Font, value, offset);
        else if (imageSuffixes.contains(suffix))
            url(Load::Image, value, offset);
        else if (mediaSuffixes.contains(suffix))
            url(Load::Media, value, offset);
    }
}

void FileCheck::styleSheet(const QString &source, int base)
{
    static const QRegularExpression comment(QStringLiteral("/\\*.*?\\*/"), QRegularExpression::DotMatchesEverythingOption);
    const QString text = withoutMatches(source, comment);
    static const QRegularExpression imports(QStringLiteral("@import\\s+(?:url\\(\\s*)?['\"]?([^'\")\\s;]+)"),
                                            QRegularExpression::CaseInsensitiveOption);
    QList<int> importedAt;
    QRegularExpressionMatchIterator it = imports.globalMatch(text);
    while (it.hasNext())
        importedAt << int(it.next().capturedStart(1));
    static const QRegularExpression urls(QStringLiteral("url\\(\\s*(['\"]?)([^'\")]*)\\1\\s*\\)"), QRegularExpression::CaseInsensitiveOption);
    it = urls.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch found = it.next();
        const int at = int(found.capturedStart(2));
        if (importedAt.contains(at))
            continue;
        const QString value = found.captured(2);
        url(fontSuffixes.contains(urlSuffix(value)) ? Load::Font : Load::Image, value, base + at);
    }
}

void FileCheck::tag(const QString &name, const QString &attributes, int base)
{
    static const QRegularExpression attribute(
        QStringLiteral("([^\\s\"'>/=]+)(?:\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)'|([^\\s\"'>]+)))?"));
    QHash<QString, QPair<QString, int>> values; // lower-case name: value and its offset
    QRegularExpressionMatchIterator it = attribute.globalMatch(attributes);
    while (it.hasNext()) {
        const QRegularExpressionMatch found = it.next();
        const QString attributeName = found.captured(1).toLower();
        int group = 2;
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
        urlOf("src", Load::Image);
        const auto srcset = values.constFind(QStringLiteral("srcset"));
        if (srcset != values.constEnd()) {
            for (const QString &candidate : srcset->first.split(QLatin1Char(','), Qt::SkipEmptyParts))
                url(Load::Image, candidate.trimmed().section(QLatin1Char(' '), 0, 0), srcset->second);
        }
    } else if (name == QLatin1String("input") && values.value(QStringLiteral("type")).first.toLower() == QLatin1String("image")) {
        urlOf("src", Load::Image);
    } else if (name == QLatin1String("video") || name == QLatin1String("audio") || name == QLatin1String("source")
               || name == QLatin1String("track")) {
        urlOf("src", Load::Media);
        urlOf("poster", Load::Image);
    } else if (name == QLatin1String("link")) {
        const QStringList relations = values.value(QStringLiteral("rel")).first.toLower().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (relations.contains(QLatin1String("stylesheet")))
            urlOf("href", Load::StyleSheet);
        else if (relations.contains(QLatin1String("icon")))
            urlOf("href", Load::Image);
    } else if (name == QLatin1String("meta")
               && values.value(QStringLiteral("http-equiv")).first.toLower() == QLatin1String("refresh")) {
        const auto content = values.constFind(QStringLiteral("content"));
        static const QRegularExpression target(QStringLiteral("url\\s*=\\s*['\"]?([^'\"\\s]+)"), QRegularExpression::CaseInsensitiveOption);
        const QRegularExpressionMatch found = content == values.constEnd() ? QRegularExpressionMatch() : target.match(content->first);
        if (found.hasMatch())
            url(Load::Document, found.captured(1), content->second);
    }
    if (values.contains(QStringLiteral("background")))
        urlOf("background", Load::Image);
}

void FileCheck::page(const QString &source)
{
    static const QRegularExpression comment(QStringLiteral("<!--.*?-->"), QRegularExpression::DotMatchesEverythingOption);
    const QString text = withoutMatches(source, comment);
    static const QRegularExpression scriptSource(QStringLiteral("(^|\\s)src\\s*="), QRegularExpression::CaseInsensitiveOption);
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
        const int contentEnd = end < 0 ? int(text.size()) : end;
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

QList<PageLint::Finding> PageLint::checkFile(const QString &relativePath, const QByteArray &bytes) const
{
    const QString suffix = QFileInfo(relativePath).suffix().toLower();
    const QString text = QString::fromUtf8(bytes);
    FileCheck check(m_siteDir, relativePath, text, m_allowEval);
    if (suffix == QLatin1String("html") || suffix == QLatin1String("htm"))
        check.page(text);
    else if (suffix == QLatin1String("js"))
        check.script(text, 0);
    else if (suffix == QLatin1String("css"))
        check.styleSheet(text, 0);
    return check.findings();
}

QList<PageLint::Finding> PageLint::checkSite() const
{
    QStringList files;
    const QDir site(m_siteDir);
    QDirIterator it(m_siteDir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << site.relativeFilePath(it.next());
    files.sort();
    QList<Finding> findings;
    for (const QString &relativePath : qAsConst(files)) {
        QFile file(site.filePath(relativePath));
        if (file.open(QIODevice::ReadOnly))
            findings += checkFile(relativePath, file.readAll());
    }
    return findings;
}

QString PageLint::rulesText()
{
    QString text;
    for (const RuleText &rule : rules)
        text += QStringLiteral("  %1 %2\n").arg(QLatin1String(rule.name), -16).arg(QLatin1String(rule.summary));
    return text;
}
