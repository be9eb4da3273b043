/*
 * Runs ipcObjectPath on Windows and checks both the kernel object name it returns and the reason
 * it gives when it refuses. Each table row supplies a scope and a name. The test puts the scope
 * into the environment, makes the call and clears the environment again before it compares. A
 * separate test expects ipcDirectory to return nothing and to say why.
 */
#include "platform/ipcnamespace.h"

#include <QTest>

// Kernel object names: the name itself in the default scope, a prefix for any other scope.
class TestIpcNamespaceWin32 : public QObject
{
    Q_OBJECT

private slots:
    void namesObjects_data();
    void namesObjects();
    void hasNoDirectory();
};

void TestIpcNamespaceWin32::namesObjects_data()
{
    QTest::addColumn<QByteArray>("scope"); // null: KPIVRA_IPC_SCOPE unset
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("objectName"); // empty: refused
    QTest::addColumn<QString>("error");

    const QString block = QStringLiteral("__KTOVI_SM_{65093ef9-02bd-4c42-a7d9-4d8319a54a18}");
    QTest::newRow("product name, default scope") << QByteArray() << block << block << QString();
    // The scope tst-1_a turns the block name into kpivra.tst-1_a.__KTOVI_SM_{...}: a fixed word,
    // the scope and the name, joined by dots.
    QTest::newRow("test scope") << QByteArray("tst-1_a") << block
                                << QStringLiteral("kpivra.tst-1_a.") + block << QString();
    QTest::newRow("any character but a backslash")
        << QByteArray() << QStringLiteral("a/b c%\u00fc") << QStringLiteral("a/b c%\u00fc") << QString();
    QTest::newRow("backslash") << QByteArray() << QStringLiteral("Global\\x") << QString()
                               << QStringLiteral("backslash");
    QTest::newRow("empty name") << QByteArray() << QString() << QString() << QStringLiteral("non-empty");
    QTest::newRow("too long") << QByteArray() << QString(261, QLatin1Char('x')) << QString()
                              << QStringLiteral("too long");
    QTest::newRow("invalid scope") << QByteArray("a.b") << block << QString()
                                   << QStringLiteral("not a valid scope");
}

void TestIpcNamespaceWin32::namesObjects()
{
    QFETCH(QByteArray, scope);
    QFETCH(QString, name);
    QFETCH(QString, objectName);
    QFETCH(QString, error);
    // A null scope means "not set"; an empty but non-null one would take the qputenv branch.
    if (scope.isNull())
        qunsetenv("KPIVRA_IPC_SCOPE");
    else
        qputenv("KPIVRA_IPC_SCOPE", scope);
    QString reason;
    const QString result = platform::ipcObjectPath(name, "mutex", &reason);
    // Cleared before the checks, because a failing QCOMPARE returns at once and would leave the
    // scope set for the next row.
    qunsetenv("KPIVRA_IPC_SCOPE");
    QCOMPARE(result, objectName);
    // Accepted rows carry an empty error text, which any string contains, so this constrains the
    // reason just for refused rows.
    QVERIFY2(reason.contains(error), qPrintable(reason));
}

void TestIpcNamespaceWin32::hasNoDirectory()
{
    QString error;
    QVERIFY(platform::ipcDirectory(&error).isEmpty());
    QVERIFY(!error.isEmpty());
}

QTEST_GUILESS_MAIN(TestIpcNamespaceWin32)
#include "tst_ipcnamespace_win32.moc"
