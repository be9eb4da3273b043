#include "platform/registry.h"

#include "platform/filereplace.h"
#include "platform/registryrules.h"
#include "posixsupport.h"
#include "registrykeypath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <QTextCodec>

#include <cerrno>

namespace platform {

namespace {

bool isUnder(const QString &path, const QString &root)
{
    // The added slash keeps siblings apart: "/r/registry2" is not under "/r/registry".
    return path == root || path.startsWith(root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/'));
}

bool makeDirectory(const QString &path)
{
    // EEXIST counts as success because another process may create the directory between the
    // caller's check and this call.
    return mkdir(QFile::encodeName(path).constData(), 0700) == 0 || errno == EEXIST;
}

// Creates `root` (owner-only) when it is missing and returns its canonical path.
QString createRoot(const QString &root)
{
    QString partial;
    for (const QString &component : root.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        partial += QLatin1Char('/') + component;
        if (!QFileInfo::exists(partial) && !makeDirectory(partial))
            return {};
    }
    return QFileInfo(root).canonicalFilePath();
}

// Walks from the root to the key's file. Every component that exists already, symbolic links
// included, must resolve to a place inside the root. For writing, missing directories are
// created; for reading, the walk ends at the first missing component: nothing below it exists
// to be read.
bool checkInsideRoot(const QString &root, const QStringList &components, const QString &file,
                     RegistryAccess access)
{
    const bool write = access == RegistryAccess::Write;
    if (!write && !QFileInfo::exists(root) && !QFileInfo(root).isSymLink())
        return true;
    const QString realRoot = write ? createRoot(root) : QFileInfo(root).canonicalFilePath();
    if (realRoot.isEmpty())
        return false;
    QString path = root;
    for (int i = 0; i < components.size(); ++i) {
        const bool isFile = i == components.size() - 1;
        path = isFile ? file : path + QLatin1Char('/') + components.at(i);
        const QFileInfo info(path);
        if (info.exists() || info.isSymLink()) {
            const QString real = info.canonicalFilePath(); // empty for a dangling link
            // Something other than a file where the key's file belongs passes here, for
            // registryKeyProblem() to report and writeRegistryValues() to move aside.
            if (real.isEmpty() || !isUnder(real, realRoot) || (!isFile && !info.isDir()))
                return false;
        } else if (!write) {
            return true;
        } else if (!isFile && !makeDirectory(path)) {
            return false;
        }
    }
    return true;
}


// INI text as QSettings reads it, for the lines that writeRegistryValues() edits: a key
// escaped as QSettings escapes one, a text value always quoted, so that ",", ";", "=" and
// leading or trailing blanks stay part of it.
QByteArray iniKey(const QString &name)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray key;
    for (const QChar c : name) {
        const ushort u = c.unicode();
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_'
            || u == '-' || u == '.') {
            key += char(u);
        } else if (u <= 0xff) {
            key += '%';
            key += hex[u >> 4];
            key += hex[u & 0xf];
        } else {
            key += "%U";
            for (int shift = 12; shift >= 0; shift -= 4)
                key += hex[(u >> shift) & 0xf];
        }
    }
    return key;
}

QByteArray iniValue(const QString &text)
{
    QByteArray value = "\"";
    // A text that begins with "@" would be read as a typed value ("@ByteArray(...)").
    if (text.startsWith(QLatin1Char('@')))
        value += '@';
    bool afterHexEscape = false;
    int plainFrom = 0; // the start of the run of characters that go in as UTF-8
    for (int i = 0; i < text.size(); ++i) {
        const ushort u = text.at(i).unicode();
        const bool hexDigit = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
        QByteArray escape;
        if (u == '"' || u == '\\')
            escape = QByteArray("\\") + char(u);
        else if (u == '\n')
            escape = "\\n";
        else if (u == '\r')
            escape = "\\r";
        else if (u == '\t')
            escape = "\\t";
        // A hexadecimal escape takes every hex digit after it, so a digit that follows one is
        // escaped too.
        else if (u < 0x20 || u == 0x7f || (afterHexEscape && hexDigit))
            escape = "\\x" + QByteArray::number(u, 16);
        afterHexEscape = escape.startsWith("\\x");
        if (escape.isEmpty())
            continue;
        value += text.midRef(plainFrom, i - plainFrom).toUtf8() + escape;
        plainFrom = i + 1;
    }
    return value + text.midRef(plainFrom).toUtf8() + '"';
}

// Lines of a key file, the form of an INI file that QSettings reads: blank lines, comments
// (";" or "#"), "[section]" lines and "key=value" lines.
bool isIniLine(const QByteArray &line)
{
    const QByteArray trimmed = line.trimmed();
    return trimmed.isEmpty() || trimmed.startsWith(';') || trimmed.startsWith('#')
           || (trimmed.startsWith('[') && trimmed.endsWith(']')) || trimmed.contains('=');
}

// Why the bytes of a key file are not INI text: empty when they are.
QString iniTextProblem(const QByteArray &bytes)
{
    QTextCodec::ConverterState state;
    QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    if (state.invalidChars > 0 || state.remainingChars > 0)
        return QStringLiteral("is not UTF-8 text");
    const QList<QByteArray> lines = bytes.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        const QByteArray &line = lines.at(i);
        for (const char c : line) {
            if ((uchar(c) < 0x20 && c != '\t' && c != '\r') || c == 0x7f)
                return QStringLiteral("holds a control character on line %1").arg(i + 1);
        }
        if (!isIniLine(line))
            return QStringLiteral("line %1 is not an INI line").arg(i + 1);
        // QSettings reads such a value with QDataStream, whose sizes it takes on trust (a list
        // of 2^31 entries is an allocation that ends the process); no key of the plug-in holds
        // one.
        if (line.mid(line.indexOf('=') + 1).trimmed().startsWith("@Variant("))
            return QStringLiteral("line %1 holds a typed value (@Variant)").arg(i + 1);
    }
    return {};
}

// Why the key file at `path` cannot be used: empty when it can or does not exist. *bytes gets
// its content when it is usable.
QString keyFileProblem(const QString &path, QByteArray *bytes)
{
    // A symbolic link is followed: registryKeyFile() has checked that it stays inside the root.
    const QByteArray encoded = QFile::encodeName(path);
    struct stat st {};
    if (stat(encoded.constData(), &st) != 0)
        return errno == ENOENT ? QString() : posix::systemError("cannot inspect", encoded, errno);
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("is not a regular file");
    if (st.st_size > maxRegistryFileSize)
        return QStringLiteral("holds %1 bytes, more than %2").arg(st.st_size).arg(maxRegistryFileSize);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot be read: ") + file.errorString();
    *bytes = file.read(maxRegistryFileSize + 1);
    if (file.error() != QFileDevice::NoError)
        return QStringLiteral("cannot be read: ") + file.errorString();
    return iniTextProblem(*bytes);
}

// Moves an unusable key file out of the way, keeping it beside its old name.
bool moveAside(const QString &path, QString *error)
{
    const QByteArray from = QFile::encodeName(path);
    for (int n = 1; n < 1000; ++n) {
        const QByteArray to = from + ".unusable-" + QByteArray::number(n);
        struct stat st {};
        if (lstat(to.constData(), &st) == 0)
            continue;
        if (rename(from.constData(), to.constData()) == 0)
            return true;
        *error = posix::systemError("cannot move aside", from, errno);
        return false;
    }
    *error = posix::refusal(from, QStringLiteral("too many unusable copies beside it"));
    return false;
}

// `bytes` with the values set: a line of the first section (the general one, where QSettings
// keeps names without "/") that holds one of the names is replaced; the names that none held
// come first in the file, which QSettings reads as that section too.
QByteArray withValues(const QByteArray &bytes, const QMap<QString, QString> &values)
{
    QMap<QByteArray, QByteArray> lines;
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        lines.insert(iniKey(it.key()), iniKey(it.key()) + '=' + iniValue(it.value()));

    QList<QByteArray> content = bytes.isEmpty() ? QList<QByteArray>() : bytes.split('\n');
    if (!content.isEmpty() && content.last().isEmpty())
        content.removeLast();
    bool inGeneral = true;
    for (QByteArray &line : content) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.startsWith('[')) {
            inGeneral = trimmed == "[General]";
            continue;
        }
        const int equals = trimmed.indexOf('=');
        if (!inGeneral || equals < 0)
            continue;
        const auto replacement = lines.find(trimmed.left(equals).trimmed());
        if (replacement != lines.end()) {
            line = replacement.value();
            lines.erase(replacement);
        }
    }
    QByteArray result;
    for (const QByteArray &line : qAsConst(lines))
        result += line + '\n';
    for (const QByteArray &line : qAsConst(content))
        result += line + '\n';
    return result;
}

} // namespace

QString registryRoot()
{
    const QString explicitRoot = qEnvironmentVariable("KPIVRA_REGISTRY_ROOT");
    if (!explicitRoot.isEmpty())
        return QDir::cleanPath(QDir::current().absoluteFilePath(explicitRoot));
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!config.startsWith(QLatin1Char('/')))
        config = QDir::homePath() + QLatin1String("/.config");
    return QDir::cleanPath(config + QLatin1String("/kpivra/registry"));
}

QStringList registryKeyComponents(const QString &keyPath)
{
    QString normalised = keyPath;
    normalised.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Empty parts are kept, so a doubled or trailing separator is judged as an empty component
    // instead of vanishing.
    const QStringList components = normalised.split(QLatin1Char('/'));
    for (const QString &component : components) {
        if (!registryrules::isPlainComponent(component))
            return {};
    }
    return components;
}

QString registryKeyFile(const QString &keyPath, RegistryAccess access)
{
    const QStringList components = registryKeyComponents(keyPath);
    if (components.isEmpty())
        return {};

    const QString root = registryRoot();
    const QString file = QDir::cleanPath(root + QLatin1Char('/') + components.join(QLatin1Char('/'))
                                         + QLatin1String(".ini"));
    if (file == root || !isUnder(file, root) || !checkInsideRoot(root, components, file, access))
        return {};
    return file;
}

RegistryKeyLocation registryKeyLocation(const QString &keyPath, RegistryAccess access)
{
    return {registryKeyFile(keyPath, access), QSettings::IniFormat};
}

QString registryKeyProblem(const QString &keyPath)
{
    const QString file = registryKeyFile(keyPath);
    QByteArray bytes;
    return file.isEmpty() ? QString() : keyFileProblem(file, &bytes);
}

bool writeRegistryValues(const QString &keyPath, const QMap<QString, QString> &values, QString *error)
{
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
        *error = registryrules::valueNameProblem(it.key());
        if (!error->isEmpty())
            return false;
    }
    const QString keyFile = registryKeyFile(keyPath, RegistryAccess::Write);
    if (keyFile.isEmpty()) {
        *error = QStringLiteral("refusing the registry key %1").arg(keyPath);
        return false;
    }
    // A key file linked within the root is replaced where it lies, and the link stays.
    const QString canonical = QFileInfo(keyFile).canonicalFilePath();
    const QString file = canonical.isEmpty() ? keyFile : canonical;
    QByteArray bytes;
    const QString problem = keyFileProblem(file, &bytes);
    if (!problem.isEmpty()) {
        bytes.clear();
        if (!moveAside(file, error))
            return false;
    }
    return replaceFile(file, withValues(bytes, values), error);
}

std::unique_ptr<QSettings> openRegistryKey(const QString &keyPath, RegistryAccess access)
{
    const QString file = registryKeyFile(keyPath, access);
    if (file.isEmpty())
        return nullptr;
    auto settings = std::make_unique<QSettings>(file, QSettings::IniFormat);
    // Must come before any value is read or written, as the codec applies to the file's whole
    // text.
    settings->setIniCodec("UTF-8");
    return settings;
}

} // namespace platform
