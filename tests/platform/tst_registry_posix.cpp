/*
 * Tests how registry keys become INI files on disk: the mapping from key path to file name, the
 * modes of created directories, reads that leave the disk untouched, and the choice of the root
 * from the environment. Several tests build files or links by hand below the root, open a key, and
 * compare directory listings taken before and after. The root and a sibling directory called
 * "outside" are shared by the rows, so cleanup() removes both. Links are accepted only while they
 * lead to a place within the root.
 */
#include "platform/registry.h"
#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <sys/stat.h>

namespace {

const QString pluginKey = QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\Corvanta\\Office\\6.0\\plugins\\kpivra");

// Follows links and keeps only the permission and special bits. A path that cannot be examined
// gives 0, which matches none of the modes expected here, so a missing directory fails the
// comparison.
mode_t permissions(const QString &path)
{
    struct stat st {};
    return stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

} // namespace

// The POSIX stand-in: one INI file per key below a private root.
class TestRegistryPosix : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void mapsKeysToIniFiles_data();
    void mapsKeysToIniFiles();
    void readsCreateNothing_data();
    void readsCreateNothing();
    void readsHandWrittenFiles();
    void staysInsideTheRoot_data();
    void staysInsideTheRoot();
    void writesThroughALinkWithinTheRoot();
    void findsTheRoot_data();
    void findsTheRoot();

private:
    QString outside() const { return m_env.tempPath(QStringLiteral("outside")); }

    TestEnvironment m_env{QStringLiteral("registry_posix")};
};

// Runs after each row; a link or directory left by one row would otherwise change what the next
// one finds.
void TestRegistryPosix::cleanup()
{
    QDir(m_env.registryRoot()).removeRecursively();
    QDir(outside()).removeRecursively();
}

void TestRegistryPosix::mapsKeysToIniFiles_data()
{
    QTest::addColumn<QString>("keyPath");
    QTest::addColumn<QString>("file"); // relative to the root

    QTest::newRow("plug-in key") << pluginKey
                                 << QStringLiteral("HKEY_CURRENT_USER/SOFTWARE/Corvanta/Office/6.0/plugins/kpivra.ini");
    QTest::newRow("forward slashes") << QStringLiteral("HKEY_CURRENT_USER/SOFTWARE/x")
                                     << QStringLiteral("HKEY_CURRENT_USER/SOFTWARE/x.ini");
    QTest::newRow("mixed separators") << QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE/x")
                                      << QStringLiteral("HKEY_CURRENT_USER/SOFTWARE/x.ini");
    QTest::newRow("one component") << QStringLiteral("top") << QStringLiteral("top.ini");
    // Only components that are exactly "." or ".." are special. Here "..b" is an ordinary name,
    // and "c." plus ".ini" gives "c..ini".
    QTest::newRow("dots within a name") << QStringLiteral("a\\..b\\c.")
                                        << QStringLiteral("a/..b/c..ini");
    QTest::newRow("non-ascii name") << QStringLiteral("HKEY_CURRENT_USER\\\u00c9t\u00e9")
                                    << QStringLiteral("HKEY_CURRENT_USER/\u00c9t\u00e9.ini");
}

void TestRegistryPosix::mapsKeysToIniFiles()
{
    QFETCH(QString, keyPath);
    QFETCH(QString, file);
    const QString expected = m_env.registryRoot() + QLatin1Char('/') + file;
    // Opened for reading first, while nothing exists yet: the file name is known before there is a
    // file.
    QCOMPARE(platform::openRegistryKey(keyPath)->fileName(), expected);
    const auto key = platform::openRegistryKey(keyPath, platform::RegistryAccess::Write);
    QVERIFY(key);
    QCOMPARE(key->fileName(), expected);
    QCOMPARE(key->format(), QSettings::IniFormat);
    // Opened for writing, the directories exist at once; the file appears once a value is stored.
    QCOMPARE(permissions(QFileInfo(expected).path()), mode_t(0700));
    QCOMPARE(permissions(m_env.registryRoot()), mode_t(0700));
}

void TestRegistryPosix::readsCreateNothing_data()
{
    QTest::addColumn<QString>("present"); // what exists below the root beforehand, "" for nothing
    QTest::addColumn<int>("rootMode");    // 0: no root at all
    QTest::addColumn<QString>("keyPath");

    QTest::newRow("no root") << QString() << 0 << pluginKey;
    QTest::newRow("empty root") << QString() << 0700 << pluginKey;
    // Mode 0500 lets the root be searched but not written, so a read that needed to create
    // something would fail here.
    QTest::newRow("read-only root") << QString() << 0500 << pluginKey;
    QTest::newRow("part of the path") << QStringLiteral("HKEY_CURRENT_USER/SOFTWARE") << 0700 << pluginKey;
    // The directories exist as far as "plugins", but the one that would hold local.ini does not,
    // so the lookup ends partway down the path.
    QTest::newRow("sibling key") << QStringLiteral("HKEY_CURRENT_USER/SOFTWARE/Corvanta/Office/6.0/plugins/ktovi.ini")
                                 << 0700 << pluginKey + QLatin1String("\\local");
}

void TestRegistryPosix::readsCreateNothing()
{
    QFETCH(QString, present);
    QFETCH(int, rootMode);
    QFETCH(QString, keyPath);
    const QString root = m_env.registryRoot();
    if (rootMode) {
        QVERIFY(QDir().mkpath(root));
        // The suffix decides what is planted: a name ending in .ini becomes a file with its parent
        // directories, and any other non-empty name becomes a directory.
        if (present.endsWith(QLatin1String(".ini"))) {
            QVERIFY(QDir().mkpath(root + QLatin1Char('/') + QFileInfo(present).path()));
            QFile file(root + QLatin1Char('/') + present);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("[General]\nv=1\n");
        } else if (!present.isEmpty()) {
            QVERIFY(QDir().mkpath(root + QLatin1Char('/') + present));
        }
        // The mode is set last because a root of 0500 would keep the entries above from being
        // created.
        QCOMPARE(chmod(QFile::encodeName(root).constData(), mode_t(rootMode)), 0);
    }
    // The listing starts at the root's parent, so creating the root itself would also show up as a
    // difference.
    const QString above = QFileInfo(root).path();
    const QStringList before = everythingUnder(above);

    {
        // The object is destroyed at the end of this block, so anything its destructor wrote would
        // appear in the second listing.
        const auto key = platform::openRegistryKey(keyPath);
        QVERIFY(key);
        // A missing key reads as an empty one: the caller's default comes back, although the
        // sibling file in one row does hold a "v".
        QCOMPARE(key->value(QStringLiteral("v"), QStringLiteral("default")).toString(), QStringLiteral("default"));
        QCOMPARE(key->childKeys(), QStringList());
        QVERIFY(!platform::registryKeyFile(keyPath).isEmpty());
    }

    QCOMPARE(everythingUnder(above), before);
    // The listing is compared separately from the mode, so a read that loosened a read-only root
    // would be caught here.
    if (rootMode)
        QCOMPARE(permissions(root), mode_t(rootMode));
    // Gives back write permission so that cleanup() can remove the tree. With no root the call
    // fails, which does no harm.
    chmod(QFile::encodeName(root).constData(), 0700);
}

void TestRegistryPosix::readsHandWrittenFiles()
{
    // Opening for writing creates the parent directories that the plain QFile needs. The temporary
    // settings object is gone by the end of this statement, before the file is filled by hand.
    QFile file(platform::openRegistryKey(QStringLiteral("HKEY_CURRENT_USER\\manual"), platform::RegistryAccess::Write)
                   ->fileName());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[General]\nInterval=250\n");
    file.close();
    // The key was opened with a backslash above and is read with a forward slash here; both
    // spellings must reach the same file.
    QCOMPARE(platform::openRegistryKey(QStringLiteral("HKEY_CURRENT_USER/manual"))
                 ->value(QStringLiteral("Interval"))
                 .toInt(),
             250);
}

void TestRegistryPosix::staysInsideTheRoot_data()
{
    QTest::addColumn<QString>("link");   // relative to the root
    QTest::addColumn<QString>("target"); // "outside/..." or relative to the root
    QTest::addColumn<QString>("keyPath");
    QTest::addColumn<bool>("accepted");

    // Followed blindly, this key would resolve to outside/x.ini, a file that exists and could be
    // read.
    QTest::newRow("hive links outside") << QStringLiteral("HKEY_CURRENT_USER")
                                        << QStringLiteral("outside") << QStringLiteral("HKEY_CURRENT_USER\\x")
                                        << false;
    // Here the missing directory "a" would be created outside the root if the link were noticed
    // only after making the parents.
    QTest::newRow("deeper key links outside") << QStringLiteral("HKEY_CURRENT_USER/SOFTWARE")
                                              << QStringLiteral("outside")
                                              << QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\a\\b")
                                              << false;
    QTest::newRow("key file links outside") << QStringLiteral("HKEY_CURRENT_USER/x.ini")
                                            << QStringLiteral("outside/x.ini")
                                            << QStringLiteral("HKEY_CURRENT_USER\\x") << false;
    // The target does not exist, so a plain existence check would report no file, yet writing
    // through the link would create outside/missing.ini.
    QTest::newRow("dangling key file link") << QStringLiteral("HKEY_CURRENT_USER/x.ini")
                                            << QStringLiteral("outside/missing.ini")
                                            << QStringLiteral("HKEY_CURRENT_USER\\x") << false;
    // alias\x must be stored as HKEY_CURRENT_USER/x.ini, since the link leads to a directory below
    // the same root.
    QTest::newRow("link within the root") << QStringLiteral("alias") << QStringLiteral("HKEY_CURRENT_USER")
                                          << QStringLiteral("alias\\x") << true;
}

void TestRegistryPosix::staysInsideTheRoot()
{
    QFETCH(QString, link);
    QFETCH(QString, target);
    QFETCH(QString, keyPath);
    QFETCH(bool, accepted);
    const QString root = m_env.registryRoot();
    QVERIFY(QDir().mkpath(outside()));
    QFile outsideFile(outside() + QLatin1String("/x.ini"));
    QVERIFY(outsideFile.open(QIODevice::WriteOnly));
    outsideFile.write("[General]\nsecret=1\n");
    outsideFile.close();
    // Serves as the parent of the links placed inside it, and as the target of the "alias" row.
    QVERIFY(QDir().mkpath(root + QLatin1String("/HKEY_CURRENT_USER")));
    const QString linkPath = root + QLatin1Char('/') + link;
    // Clears the place for the link. When the link is to replace HKEY_CURRENT_USER, rmdir removes
    // the empty directory just made; where nothing stands in the way both calls fail and the
    // result is ignored.
    QFile::remove(linkPath);
    QDir().rmdir(linkPath);
    // "outside/x.ini" is resolved in the temporary directory, beside the root, while
    // "HKEY_CURRENT_USER" is resolved below the root.
    const QString targetPath = target.startsWith(QLatin1String("outside"))
                                   ? m_env.tempPath(target)
                                   : root + QLatin1Char('/') + target;
    QVERIFY(QFile::link(targetPath, linkPath));
    const QStringList outsideBefore = everythingUnder(outside());

    // Write access goes first because it is the kind of open that creates directories; the
    // read-only open must then reach the same verdict.
    const auto key = platform::openRegistryKey(keyPath, platform::RegistryAccess::Write);
    QCOMPARE(bool(key), accepted);
    QCOMPARE(bool(platform::openRegistryKey(keyPath)), accepted);
    if (key) {
        key->setValue(QStringLiteral("v"), 1);
        key->sync();
        QCOMPARE(key->status(), QSettings::NoError);
        // Looks at the link's target, not at the link, to show where the value was really stored.
        QVERIFY(QFile::exists(targetPath + QLatin1String("/x.ini")));
    }
    // The listing reveals entries added or removed outside, and the contents below reveal a file
    // that was overwritten in place.
    QCOMPARE(everythingUnder(outside()), outsideBefore);
    QVERIFY(outsideFile.open(QIODevice::ReadOnly));
    QCOMPARE(outsideFile.readAll(), QByteArray("[General]\nsecret=1\n"));
}

// A key file that is a link to another file inside the root is used: read, and written where
// it points, the link kept.
void TestRegistryPosix::writesThroughALinkWithinTheRoot()
{
    const QString dir = m_env.registryRoot() + QStringLiteral("/HKEY_CURRENT_USER");
    QVERIFY(QDir().mkpath(dir));
    QFile real(dir + QStringLiteral("/real.ini"));
    QVERIFY(real.open(QIODevice::WriteOnly) && real.write("[General]\nv=1\n") > 0);
    real.close();
    // A relative target is resolved from the directory of the link, so alias.ini points to the
    // real.ini next to it.
    QVERIFY(QFile::link(QStringLiteral("real.ini"), dir + QStringLiteral("/alias.ini")));
    const QString alias = QStringLiteral("HKEY_CURRENT_USER\\alias");

    QCOMPARE(platform::registryKeyProblem(alias), QString());
    QString error;
    QVERIFY2(platform::writeRegistryValues(alias, {{QStringLiteral("w"), QStringLiteral("2")}}, &error), qPrintable(error));
    // Saving by renaming a new file over alias.ini would turn the link into a regular file and
    // leave real.ini without "w".
    QVERIFY(QFileInfo(dir + QStringLiteral("/alias.ini")).isSymLink());
    const auto key = platform::openRegistryKey(QStringLiteral("HKEY_CURRENT_USER\\real"));
    QCOMPARE(key->value(QStringLiteral("v")).toString(), QStringLiteral("1"));
    QCOMPARE(key->value(QStringLiteral("w")).toString(), QStringLiteral("2"));
}

void TestRegistryPosix::findsTheRoot_data()
{
    QTest::addColumn<QByteArray>("explicitRoot");
    QTest::addColumn<QByteArray>("configHome");
    QTest::addColumn<QString>("expected");

    const QString home = QDir::homePath();
    // The explicit root is used as it is, without the kpivra/registry suffix that the other rows
    // get, and loses its trailing slash.
    QTest::newRow("explicit root wins") << QByteArray("/srv/reg/") << QByteArray("/cfg")
                                        << QStringLiteral("/srv/reg");
    QTest::newRow("config home") << QByteArray() << QByteArray("/cfg")
                                 << QStringLiteral("/cfg/kpivra/registry");
    QTest::newRow("no config home") << QByteArray() << QByteArray()
                                    << home + QLatin1String("/.config/kpivra/registry");
    // "cfg" would depend on the current directory, so the lookup falls back to .config in the home
    // directory.
    QTest::newRow("relative config home is ignored")
        << QByteArray() << QByteArray("cfg") << home + QLatin1String("/.config/kpivra/registry");
}

void TestRegistryPosix::findsTheRoot()
{
    QFETCH(QByteArray, explicitRoot);
    QFETCH(QByteArray, configHome);
    QFETCH(QString, expected);
    const QByteArray savedRoot = qgetenv("KPIVRA_REGISTRY_ROOT");
    // Remembers whether the variable existed at all, since an unset variable and an empty one both
    // read as an empty byte array.
    const bool hadConfigHome = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    const QByteArray savedConfigHome = qgetenv("XDG_CONFIG_HOME");
    qputenv("KPIVRA_REGISTRY_ROOT", explicitRoot);
    qputenv("XDG_CONFIG_HOME", configHome);

    const QString root = platform::registryRoot();

    // The environment is restored before the comparison because a failing QCOMPARE returns from
    // the function at once, and later code in this process would then see the altered root.
    qputenv("KPIVRA_REGISTRY_ROOT", savedRoot);
    if (hadConfigHome)
        qputenv("XDG_CONFIG_HOME", savedConfigHome);
    else
        qunsetenv("XDG_CONFIG_HOME");
    QCOMPARE(root, expected);
}

QTEST_GUILESS_MAIN(TestRegistryPosix)
#include "tst_registry_posix.moc"
