// The registry stand-in: a key path (the input's first line) judged and mapped to its INI file,
// and that file (the rest of the input) as QSettings reads it for the plug-in, as the plug-in's
// check of a key file judges it, and as the plug-in's own writes change it.

#include "fuzzcheck.h"
#include "platform/posix/registrykeypath.h"
#include "platform/registry.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <clocale>
#include <memory>

namespace {

const QString fallbackKey = QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\fuzz");

QTemporaryDir &workDir()
{
    static QTemporaryDir dir;
    FUZZ_CHECK(dir.isValid());
    return dir;
}

bool isPlainComponent(const QString &component)
{
    if (component.isEmpty() || component == QLatin1String(".") || component == QLatin1String(".."))
        return false;
    for (const QChar c : component) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c == QLatin1Char(':') || c == QLatin1Char('/')
            || c == QLatin1Char('\\'))
            return false;
    }
    return true;
}

// Whether the file system takes the key's directories and file: every name fits in NAME_MAX
// bytes and the whole path in PATH_MAX.
bool fitsTheFileSystem(const QString &root, const QStringList &components)
{
    for (int i = 0; i < components.size(); ++i) {
        const int suffix = i == components.size() - 1 ? 4 : 0; // ".ini"
        if (QFile::encodeName(components.at(i)).size() + suffix > 255)
            return false;
    }
    return QFile::encodeName(root + QLatin1Char('/') + components.join(QLatin1Char('/'))).size() + 4 < 4096;
}

QByteArray fileContents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A name such as the plug-in asks for ("magic", "officespace/loginwin/new/last_login_type").
// QSettings also lists names that it then reads or writes as other names (empty ones, or with
// a leading, trailing or doubled "/").
bool isPlainName(const QString &name)
{
    return !name.isEmpty() && !name.startsWith(QLatin1Char('/')) && !name.endsWith(QLatin1Char('/'))
           && !name.contains(QLatin1String("//"));
}

// Writes every value of `from` under a plain name to a new key, and returns that key's file.
QString copyToNewKey(const QSettings &from, const QString &keyPath)
{
    const std::unique_ptr<QSettings> copy = platform::openRegistryKey(keyPath, platform::RegistryAccess::Write);
    FUZZ_CHECK(copy != nullptr);
    const QStringList keys = from.allKeys();
    for (const QString &key : keys) {
        if (isPlainName(key))
            copy->setValue(key, from.value(key));
    }
    copy->sync();
    FUZZ_CHECK(copy->status() == QSettings::NoError);
    return copy->fileName();
}

void checkKeyPath(const QString &root, const QString &keyPath, const std::unique_ptr<QSettings> &key)
{
    const QStringList components = platform::registryKeyComponents(keyPath);
    if (components.isEmpty()) {
        FUZZ_CHECK(key == nullptr);
        return;
    }
    QString normalised = keyPath;
    normalised.replace(QLatin1Char('\\'), QLatin1Char('/'));
    FUZZ_CHECK(components.join(QLatin1Char('/')) == normalised);
    for (const QString &component : components)
        FUZZ_CHECK(isPlainComponent(component));
    // Nothing in the path is resolved away: the file lies where its components say.
    const QString file = root + QLatin1Char('/') + normalised + QLatin1String(".ini");
    FUZZ_CHECK(QDir::cleanPath(file) == file);
    FUZZ_CHECK(!key || key->fileName() == file);
    FUZZ_CHECK(key || !fitsTheFileSystem(root, components));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    silenceQtMessages();
    // File names are UTF-8, as in the host's sessions.
    std::setlocale(LC_ALL, "C.UTF-8");
    workDir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int run = 0;
    const QByteArray input(reinterpret_cast<const char *>(data), int(size));
    const int lineEnd = input.indexOf('\n');
    const QString keyPath = QString::fromUtf8(lineEnd < 0 ? input : input.left(lineEnd));
    const QByteArray ini = lineEnd < 0 ? QByteArray() : input.mid(lineEnd + 1);

    // A new root for every input, so that no file or cached settings of an earlier one count.
    const QString root = workDir().path() + QLatin1Char('/') + QString::number(++run);
    qputenv("KPIVRA_REGISTRY_ROOT", QFile::encodeName(root));
    checkKeyPath(root, keyPath, platform::openRegistryKey(keyPath));

    // The INI text as the plug-in reads it, in the input's key when that can be stored (its
    // file name may be too long for the file system).
    QString iniKey = keyPath;
    QFile file(platform::registryKeyFile(keyPath, platform::RegistryAccess::Write));
    if (file.fileName().isEmpty() || !file.open(QIODevice::WriteOnly)) {
        iniKey = fallbackKey;
        file.setFileName(platform::registryKeyFile(fallbackKey, platform::RegistryAccess::Write));
        FUZZ_CHECK(file.open(QIODevice::WriteOnly));
    }
    FUZZ_CHECK(file.write(ini) == ini.size());
    file.close();
    // The plug-in reads only a file that its check passes (DurableStorage::readRegistryKey).
    const QString problem = platform::registryKeyProblem(iniKey);
    const std::unique_ptr<QSettings> stored = platform::openRegistryKey(iniKey);
    FUZZ_CHECK(stored != nullptr);
    if (problem.isEmpty()) {
        const QStringList keys = stored->allKeys();
        for (const QString &key : keys)
            stored->value(key).toString(); // how the plug-in takes its values
    }

    // A file that the check passes takes a value written beside what it holds, and a new
    // reader finds that value; one that it refuses is moved aside, whole. A write that fails
    // (a name too long for the file system, say) says why and leaves the key as it read.
    const QString written = QString::fromUtf8(ini.left(200));
    const QString keyFile = platform::registryKeyFile(iniKey);
    const QByteArray aside = keyFile.toUtf8() + ".unusable-1";
    QString error;
    if (!platform::writeRegistryValues(iniKey, {{QStringLiteral("kpivraFuzzWritten"), written}}, &error)) {
        FUZZ_CHECK(!error.isEmpty());
        FUZZ_CHECK(fileContents(keyFile) == ini || (!problem.isEmpty() && fileContents(QString::fromUtf8(aside)) == ini));
    } else {
        FUZZ_CHECK(problem.isEmpty() || fileContents(QString::fromUtf8(aside)) == ini);
        FUZZ_CHECK(platform::registryKeyProblem(iniKey).isEmpty());
        // Read from a copy of a new name: QSettings would answer from what it cached of the file.
        const QString copy = keyFile + QLatin1String(".check");
        FUZZ_CHECK(QFile::copy(keyFile, copy));
        QSettings reader(copy, QSettings::IniFormat);
        reader.setIniCodec("UTF-8");
        FUZZ_CHECK(reader.value(QStringLiteral("kpivraFuzzWritten")).toString() == written);
    }

    // What was read, written and read again, writes the same file again. The copies go below
    // a root of their own.
    if (problem.isEmpty()) {
        qputenv("KPIVRA_REGISTRY_ROOT", QFile::encodeName(root + QLatin1String("-copies")));
        const QString first = copyToNewKey(*stored, QStringLiteral("copy\\first"));
        const std::unique_ptr<QSettings> reread = platform::openRegistryKey(QStringLiteral("copy\\first"));
        const QString second = copyToNewKey(*reread, QStringLiteral("copy\\second"));
        FUZZ_CHECK(fileContents(first) == fileContents(second));
    }

    QDir(root).removeRecursively();
    QDir(root + QLatin1String("-copies")).removeRecursively();
    return 0;
}
