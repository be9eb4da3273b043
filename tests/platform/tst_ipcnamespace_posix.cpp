/*
 * Checks how an object name, the scope and the runtime directory turn into a file path, and which
 * directories and files are refused on the way. The tests plant real directories, links and fifos,
 * then ask the platform functions and read the permissions back from the file system.
 * KPIVRA_IPC_SCOPE and XDG_RUNTIME_DIR belong to the whole process, so a test that changes one
 * holds a guard that puts it back for the tests after it. Rows that give a directory to another
 * user need root and are skipped otherwise.
 */
#include "platform/autoresetevent.h"
#include "platform/ipcnamespace.h"
#include "platform/namedmutex.h"
#include "platform/sharedmemorysegment.h"
#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Looks at the entry itself and does not follow a symlink. A path that cannot be examined gives 0,
// which fails a comparison with 0700 but would pass a test for missing group and other bits.
mode_t permissions(const QString &path)
{
    struct stat st {};
    if (lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

// The effective user id keeps the fallback apart for each user: id 1000 gets /tmp/kpivra-1000.
QString fallbackBase()
{
    return QStringLiteral("/tmp/kpivra-") + QString::number(geteuid());
}

// Restores an environment variable when the test function ends, whatever it did.
class EnvironmentGuard
{
public:
    // Keeps the pointer to the name, not a copy, so the name must outlive the guard; the tests
    // pass string literals.
    explicit EnvironmentGuard(const char *name)
        : m_name(name), m_wasSet(qEnvironmentVariableIsSet(name)), m_value(qgetenv(name))
    {
    }
    ~EnvironmentGuard()
    {
        // qgetenv gives an empty value for an unset variable as well, so the flag is needed to
        // tell the two apart. The difference matters here: an unset scope means the default, an
        // empty one is refused.
        if (m_wasSet)
            qputenv(m_name, m_value);
        else
            qunsetenv(m_name);
    }

private:
    const char *m_name;
    bool m_wasSet;
    QByteArray m_value;
};

} // namespace

// The member environment supplies the scope that the expected paths contain. Test functions run
// one after another in this process, so what one leaves in the environment or in the scope's
// directory is seen by the next.
class TestIpcNamespace : public QObject
{
    Q_OBJECT

private slots:
    void encodesNamesIntoFileNames_data();
    void encodesNamesIntoFileNames();
    void refusesUnusableNames_data();
    void refusesUnusableNames();
    void selectsScopeFromEnvironment_data();
    void selectsScopeFromEnvironment();
    void choosesPrivateBaseDirectory_data();
    void choosesPrivateBaseDirectory();
    void refusesUnsafeDirectories_data();
    void refusesUnsafeDirectories();
    void fileRulesPerKind_data();
    void fileRulesPerKind();

private:
    TestEnvironment m_env{QStringLiteral("ipcnamespace")};
};

// Letters, digits, dots, dashes, underscores and braces stay as they are in these rows. Other
// bytes of the UTF-8 form become a percent sign and two hexadecimal digits, and the kind is
// appended as the extension.
void TestIpcNamespace::encodesNamesIntoFileNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("kind");
    QTest::addColumn<QString>("fileName");

    QTest::newRow("message block stays readable")
        << QStringLiteral("__KTOVI_SM_{65093ef9-02bd-4c42-a7d9-4d8319a54a18}") << QByteArray("shm")
        << QStringLiteral("__KTOVI_SM_{65093ef9-02bd-4c42-a7d9-4d8319a54a18}.shm");
    QTest::newRow("block lock stays readable")
        << QStringLiteral("__KTOVI_SM_{65093ef9-02bd-4c42-a7d9-4d8319a54a18}_wqs_lock_")
        << QByteArray("mutex")
        << QStringLiteral("__KTOVI_SM_{65093ef9-02bd-4c42-a7d9-4d8319a54a18}_wqs_lock_.mutex");
    QTest::newRow("slash") << QStringLiteral("a/b") << QByteArray("event")
                           << QStringLiteral("a%2Fb.event");
    // Without a slash the dots are ordinary characters of one file name, so the path stays inside
    // the scope's directory.
    QTest::newRow("parent step") << QStringLiteral("../../x") << QByteArray("mutex")
                                 << QStringLiteral("..%2F..%2Fx.mutex");
    // The added extension turns the parent step into a plain file name of three dots and "shm".
    QTest::newRow("dot dot alone") << QStringLiteral("..") << QByteArray("shm")
                                   << QStringLiteral("...shm");
    // If the percent sign were kept, the name "a%2Fb" would share a file with "a/b". Escaped, it
    // becomes "a%252Fb".
    QTest::newRow("percent is escaped too") << QStringLiteral("50%") << QByteArray("shm")
                                            << QStringLiteral("50%25.shm");
    // The first letter is U+00FC, which is the two bytes C3 BC in UTF-8, so it becomes two
    // escapes.
    QTest::newRow("utf-8 bytes and space") << QStringLiteral("\u00fcber all") << QByteArray("shm")
                                           << QStringLiteral("%C3%BCber%20all.shm");
    QTest::newRow("backslash and colon") << QStringLiteral("Global\\x:y") << QByteArray("event")
                                         << QStringLiteral("Global%5Cx%3Ay.event");
}

void TestIpcNamespace::encodesNamesIntoFileNames()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, kind);
    QFETCH(QString, fileName);

    QString error;
    // The expected path is built on the directory reported here, so the table needs to hold file
    // names alone.
    const QString dir = platform::ipcDirectory(&error);
    QVERIFY2(!dir.isEmpty(), qPrintable(error));
    QCOMPARE(platform::ipcObjectPath(name, kind.constData(), &error),
             dir + QLatin1Char('/') + fileName);
}

void TestIpcNamespace::refusesUnusableNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("empty") << QString();
    // Common Linux file systems allow 255 bytes in a file name, and these 300 exceed that even
    // before the extension is added.
    QTest::newRow("longer than a file name may be") << QString(300, QLatin1Char('x'));
}

// The path function and the object constructor must refuse the same names. The first returns an
// empty path, the second leaves an invalid object, and both give a reason.
void TestIpcNamespace::refusesUnusableNames()
{
    QFETCH(QString, name);
    QString error;
    QVERIFY(platform::ipcObjectPath(name, "mutex", &error).isEmpty());
    QVERIFY(!error.isEmpty());
    const platform::NamedMutex mutex(name);
    QVERIFY(!mutex.isValid());
    QVERIFY(!mutex.errorString().isEmpty());
}

void TestIpcNamespace::selectsScopeFromEnvironment_data()
{
    QTest::addColumn<bool>("set");
    QTest::addColumn<QByteArray>("scope");
    QTest::addColumn<QString>("expectedLeaf"); // empty: refused

    QTest::newRow("letters digits dash underscore")
        << true << QByteArray("Run-42_b") << QStringLiteral("/kpivra/Run-42_b");
    QTest::newRow("unset means default") << false << QByteArray() << QStringLiteral("/kpivra/default");
    // Set but empty is an error, unlike the unset variable in the row before.
    QTest::newRow("empty") << true << QByteArray("") << QString();
    QTest::newRow("slash") << true << QByteArray("a/b") << QString();
    // As a directory name this would lead out of the product's directory, back to its parent.
    QTest::newRow("parent") << true << QByteArray("..") << QString();
    QTest::newRow("dot") << true << QByteArray("a.b") << QString();
    QTest::newRow("space") << true << QByteArray("a b") << QString();
    // These two bytes are one letter in UTF-8; letters outside ASCII are not accepted in a scope.
    QTest::newRow("non-ascii") << true << QByteArray("\xc3\xbc") << QString();
}

void TestIpcNamespace::selectsScopeFromEnvironment()
{
    QFETCH(bool, set);
    QFETCH(QByteArray, scope);
    QFETCH(QString, expectedLeaf);
    // The guard must exist before the variable changes. It also restores the value when a failed
    // check returns early.
    const EnvironmentGuard guard("KPIVRA_IPC_SCOPE");
    if (set)
        qputenv("KPIVRA_IPC_SCOPE", scope);
    else
        qunsetenv("KPIVRA_IPC_SCOPE");

    QString error;
    const QString dir = platform::ipcDirectory(&error);
    // A refusal has to name the variable, so that a directory failing for some other reason does
    // not pass.
    if (expectedLeaf.isEmpty()) {
        QVERIFY(dir.isEmpty());
        QVERIFY2(error.contains(QLatin1String("KPIVRA_IPC_SCOPE")), qPrintable(error));
        // Objects are refused as well; none falls back to another scope.
        const platform::NamedMutex mutex(QStringLiteral("scoped"));
        QVERIFY(!mutex.isValid());
        QVERIFY2(mutex.errorString().contains(QLatin1String("KPIVRA_IPC_SCOPE")),
                 qPrintable(mutex.errorString()));
        return;
    }
    QVERIFY2(dir.endsWith(expectedLeaf), qPrintable(dir + QLatin1Char(' ') + error));
    QCOMPARE(permissions(dir), mode_t(0700));
    // The parent is the product's directory, which must be as private as the scope's directory
    // inside it.
    QCOMPARE(permissions(QFileInfo(dir).path()), mode_t(0700));
    // Clears away the scope made for this row. The default scope is left alone, since other
    // programs of this user may be using it.
    if (set)
        QDir(dir).removeRecursively();
}

void TestIpcNamespace::choosesPrivateBaseDirectory_data()
{
    QTest::addColumn<bool>("set");
    QTest::addColumn<QString>("runtimeDir"); // relative to a temporary directory, or as is
    QTest::addColumn<int>("mode"); // of "run"; -1: 0700, owned by another user
    QTest::addColumn<QString>("base"); // "runtime", "fallback" or "refused"

    QTest::newRow("private runtime dir") << true << QStringLiteral("run") << 0700 << QStringLiteral("runtime");
    QTest::newRow("unset") << false << QString() << 0 << QStringLiteral("fallback");
    // An empty value counts as no runtime directory at all, whereas an empty scope is refused.
    QTest::newRow("empty") << true << QString() << 0 << QStringLiteral("fallback");
    QTest::newRow("relative runtime dir") << true << QStringLiteral("relative/run") << 0
                                          << QStringLiteral("fallback");
    // A runtime directory that is named but unusable is an error: falling back would put
    // this process in another directory than one that finds it usable a moment later.
    QTest::newRow("runtime dir others can read") << true << QStringLiteral("run") << 0755
                                                 << QStringLiteral("refused");
    QTest::newRow("runtime dir is a symlink") << true << QStringLiteral("link") << 0700
                                              << QStringLiteral("refused");
    QTest::newRow("runtime dir missing") << true << QStringLiteral("missing") << 0
                                         << QStringLiteral("refused");
    // Kept from another user by su: it can never become this user's.
    QTest::newRow("runtime dir of another user") << true << QStringLiteral("run") << -1
                                                 << QStringLiteral("fallback");
}

void TestIpcNamespace::choosesPrivateBaseDirectory()
{
    QFETCH(bool, set);
    QFETCH(QString, runtimeDir);
    QFETCH(int, mode);
    QFETCH(QString, base);
    // A chown to another user needs root, so the skip comes before anything is changed.
    if (mode < 0 && geteuid() != 0)
        QSKIP("giving a directory to another user needs root");
    const EnvironmentGuard guard("XDG_RUNTIME_DIR");
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    // "run" and the link to it are created for every row, so the rows differ only in what the
    // variable names and in the mode and owner of "run".
    QVERIFY(QDir(temp.path()).mkdir(QStringLiteral("run")));
    const QByteArray run = QFile::encodeName(temp.filePath(QStringLiteral("run")));
    // The mode is set explicitly because mkdir is subject to the umask. Rows with 0 or -1 get
    // 0700, so with -1 the owner alone is what differs.
    QCOMPARE(chmod(run.constData(), mode_t(mode > 0 ? mode : 0700)), 0);
    if (mode < 0)
        QCOMPARE(chown(run.constData(), 4242, 4242), 0);
    // In the symlink row the target is a private directory of this user, so the link itself must
    // be the cause of the refusal.
    QVERIFY(QFile::link(temp.filePath(QStringLiteral("run")), temp.filePath(QStringLiteral("link"))));
    // Empty and relative values are passed on as they are. Other names are placed in the temporary
    // directory, so "missing" becomes an absolute path where nothing exists.
    const QString value = runtimeDir.isEmpty() || runtimeDir.startsWith(QLatin1String("relative"))
                              ? runtimeDir
                              : temp.filePath(runtimeDir);
    if (set)
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(value));
    else
        qunsetenv("XDG_RUNTIME_DIR");

    QString error;
    const QString dir = platform::ipcDirectory(&error);
    if (base == QLatin1String("refused")) {
        QCOMPARE(dir, QString());
        // The message has to give both the variable and its value, so a user can see which setting
        // to correct.
        QVERIFY2(error.contains(QLatin1String("XDG_RUNTIME_DIR")) && error.contains(value), qPrintable(error));
        QVERIFY(platform::ipcObjectPath(QStringLiteral("x"), "mutex").isEmpty());
        if (runtimeDir == QLatin1String("missing"))
            QVERIFY(!QFileInfo::exists(value)); // never created here
        return;
    }
    // For the runtime case the base is the variable's own value, and otherwise the directory in
    // /tmp for this user.
    const QString expectedBase = base == QLatin1String("runtime") ? value : fallbackBase();
    QCOMPARE(dir, expectedBase + QLatin1String("/kpivra/") + m_env.ipcScope());
    QCOMPARE(permissions(dir), mode_t(0700));
    QCOMPARE(permissions(expectedBase + QLatin1String("/kpivra")), mode_t(0700));
    // The base itself needs no exact mode, but group and others must have no access. A missing
    // path would pass this mask; the checks above have already shown that directories exist below
    // it.
    QVERIFY((permissions(expectedBase) & 077) == 0);
}

void TestIpcNamespace::refusesUnsafeDirectories_data()
{
    QTest::addColumn<QString>("unsafe"); // "kpivra" or the scope's directory
    QTest::addColumn<QString>("kind");

    QTest::newRow("product dir is a symlink") << QStringLiteral("kpivra") << QStringLiteral("symlink");
    QTest::newRow("product dir readable by others") << QStringLiteral("kpivra") << QStringLiteral("0755");
    QTest::newRow("product dir is a file") << QStringLiteral("kpivra") << QStringLiteral("file");
    QTest::newRow("scope dir readable by group") << QStringLiteral("scope") << QStringLiteral("0750");
    QTest::newRow("scope dir owned by another user") << QStringLiteral("scope") << QStringLiteral("chown");
}

// Sets up a good runtime directory and puts one wrong entry at the product's or the scope's level.
// ipcDirectory must then fail and name that entry, neither repairing it nor going to the fallback.
void TestIpcNamespace::refusesUnsafeDirectories()
{
    QFETCH(QString, unsafe);
    QFETCH(QString, kind);
    if (kind == QLatin1String("chown") && geteuid() != 0)
        QSKIP("giving a directory to another user needs root");
    const EnvironmentGuard guard("XDG_RUNTIME_DIR");
    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    // The base has to be acceptable, so that the planted entry is what gets refused.
    QCOMPARE(chmod(QFile::encodeName(runtime.path()).constData(), 0700), 0);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));

    const QString productDir = runtime.filePath(QStringLiteral("kpivra"));
    const QString path = unsafe == QLatin1String("kpivra")
                             ? productDir
                             : productDir + QLatin1Char('/') + m_env.ipcScope();
    // For a row about the scope, the level above must already exist and be private, or the check
    // would stop there.
    if (path != productDir)
        QCOMPARE(mkdir(QFile::encodeName(productDir).constData(), 0700), 0);
    const QByteArray native = QFile::encodeName(path);
    if (kind == QLatin1String("symlink")) {
        QVERIFY(QDir(runtime.path()).mkdir(QStringLiteral("elsewhere")));
        // The target is a real directory, so a check that followed the link would find the right
        // type.
        QVERIFY(QFile::link(runtime.filePath(QStringLiteral("elsewhere")), path));
    } else if (kind == QLatin1String("file")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else {
        QCOMPARE(mkdir(native.constData(), 0700), 0);
        if (kind == QLatin1String("chown"))
            QCOMPARE(chown(native.constData(), 4242, 4242), 0);
        else
            QCOMPARE(chmod(native.constData(), kind.toUInt(nullptr, 8)), 0);
    }

    QString error;
    QVERIFY(platform::ipcDirectory(&error).isEmpty());
    // Requiring the planted path in the message rules out a refusal for some other cause.
    QVERIFY2(error.contains(path), qPrintable(error));
    QVERIFY(platform::ipcObjectPath(QStringLiteral("x"), "mutex").isEmpty());
}

// What each kind of object accepts of a file found in its place (the table of docs/ipc.md):
// the type always counts, the mode only for shared memory (the directory already keeps other
// users out; a block's bytes are what another user would want).
void TestIpcNamespace::fileRulesPerKind_data()
{
    QTest::addColumn<QString>("kind");   // "mutex", "event" or "shm"
    QTest::addColumn<QString>("planted"); // "file MODE", "fifo MODE" or "symlink"
    QTest::addColumn<bool>("accepted");

    QTest::newRow("mutex, file 0600") << QStringLiteral("mutex") << QStringLiteral("file 0600") << true;
    QTest::newRow("mutex, file 0644") << QStringLiteral("mutex") << QStringLiteral("file 0644") << true;
    QTest::newRow("mutex, file 0666") << QStringLiteral("mutex") << QStringLiteral("file 0666") << true;
    // The mode is right and the type is wrong: a mutex needs a regular file, an event needs a
    // fifo.
    QTest::newRow("mutex, fifo") << QStringLiteral("mutex") << QStringLiteral("fifo 0600") << false;
    QTest::newRow("mutex, symlink") << QStringLiteral("mutex") << QStringLiteral("symlink") << false;
    QTest::newRow("event, fifo 0600") << QStringLiteral("event") << QStringLiteral("fifo 0600") << true;
    QTest::newRow("event, fifo 0644") << QStringLiteral("event") << QStringLiteral("fifo 0644") << true;
    QTest::newRow("event, fifo 0666") << QStringLiteral("event") << QStringLiteral("fifo 0666") << true;
    QTest::newRow("event, file") << QStringLiteral("event") << QStringLiteral("file 0600") << false;
    QTest::newRow("event, symlink") << QStringLiteral("event") << QStringLiteral("symlink") << false;
    QTest::newRow("shm, file 0600") << QStringLiteral("shm") << QStringLiteral("file 0600") << true;
    QTest::newRow("shm, file 0640") << QStringLiteral("shm") << QStringLiteral("file 0640") << false;
    // Write access for others is enough for a refusal, even when they cannot read the block.
    QTest::newRow("shm, file 0602") << QStringLiteral("shm") << QStringLiteral("file 0602") << false;
    QTest::newRow("shm, fifo") << QStringLiteral("shm") << QStringLiteral("fifo 0600") << false;
    QTest::newRow("shm, symlink") << QStringLiteral("shm") << QStringLiteral("symlink") << false;
}

// Plants an entry where the object's file belongs, opens the object by name, and compares the
// outcome with the row. The entry must exist first, since the object would otherwise create its
// own. At the end the mode is read back to show that neither acceptance nor refusal changed it.
void TestIpcNamespace::fileRulesPerKind()
{
    QFETCH(QString, kind);
    QFETCH(QString, planted);
    QFETCH(bool, accepted);
    // Planted entries stay in the scope's directory, so the counter gives each row a fresh name:
    // "rules-1", "rules-2" and so on.
    static int row = 0;
    const QString name = QStringLiteral("rules-%1").arg(++row);
    const QByteArray path = QFile::encodeName(platform::ipcObjectPath(name, kind.toLatin1().constData()));
    QVERIFY(!path.isEmpty());
    // Takes the part after the space as octal, so "file 0644" gives 0644. "symlink" has no such
    // part and gives 0, which is not used.
    const mode_t mode = mode_t(planted.section(QLatin1Char(' '), 1).toUInt(nullptr, 8));
    if (planted.startsWith(QLatin1String("file"))) {
        QFile file(QFile::decodeName(path));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The umask could have narrowed the mode at creation, so it is set again exactly.
        QCOMPARE(chmod(path.constData(), mode), 0);
    } else if (planted.startsWith(QLatin1String("fifo"))) {
        QCOMPARE(mkfifo(path.constData(), 0600), 0);
        QCOMPARE(chmod(path.constData(), mode), 0);
    } else {
        const QByteArray target = QFile::encodeName(m_env.tempPath(name));
        // With a fifo behind the link, the event row fails because of the link and not because of
        // a missing or wrong target.
        QCOMPARE(mkfifo(target.constData(), 0600), 0); // a target of the right type for events
        QCOMPARE(symlink(target.constData(), path.constData()), 0);
    }

    QString error;
    bool valid = false;
    if (kind == QLatin1String("mutex")) {
        const platform::NamedMutex mutex(name);
        valid = mutex.isValid();
        error = mutex.errorString();
    } else if (kind == QLatin1String("event")) {
        const platform::AutoResetEvent event(name);
        valid = event.isValid();
        error = event.errorString();
    } else {
        // Unlike the other two kinds, the segment touches its file in createOrOpen, so that call
        // gives the result to compare.
        platform::SharedMemorySegment segment(name);
        valid = segment.createOrOpen(4096);
        error = segment.errorString();
    }
    // Compares the two flags inside QVERIFY2 so that a mismatch prints the object's own error
    // text.
    QVERIFY2(valid == accepted, qPrintable(error));
    if (!accepted)
        QVERIFY2(error.contains(QFile::decodeName(path)), qPrintable(error));
    // An accepted file is used as it is: its mode is left alone.
    struct stat st {};
    // lstat also succeeds for the planted link and shows that it is still there. Its own mode
    // means nothing here, so the comparison leaves it out.
    QCOMPARE(lstat(path.constData(), &st), 0);
    if (!planted.startsWith(QLatin1String("symlink")))
        QCOMPARE(st.st_mode & 07777, mode);
}

QTEST_GUILESS_MAIN(TestIpcNamespace)
#include "tst_ipcnamespace_posix.moc"
