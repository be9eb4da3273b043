#include "platform/filereplace.h"
#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <windows.h>

// Windows: a file that another process holds open without sharing its deletion cannot be
// replaced; the replacement fails and leaves both the file and its directory as they were.
class TestFileReplaceWin32 : public QObject
{
    Q_OBJECT

private slots:
    void failsOnAFileHeldOpen();

private:
    TestEnvironment m_env{QStringLiteral("filereplace_win32")};
};

void TestFileReplaceWin32::failsOnAFileHeldOpen()
{
    const QString dir = m_env.tempPath(QStringLiteral("files"));
    QVERIFY(QDir().mkpath(dir));
    const QString path = dir + QStringLiteral("/store.ini");
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("old") == 3);
    }
    const HANDLE held = CreateFileW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16()),
                                    GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    QVERIFY(held != INVALID_HANDLE_VALUE);

    QString error;
    const bool replaced = platform::replaceFile(path, "new", &error);
    CloseHandle(held);
    QVERIFY(!replaced);
    QVERIFY2(error.startsWith(QStringLiteral("cannot replace ")), qPrintable(error));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("old"));
    QCOMPARE(QDir(dir).entryList(QDir::Files), QStringList{QStringLiteral("store.ini")});
}

QTEST_GUILESS_MAIN(TestFileReplaceWin32)
#include "tst_filereplace_win32.moc"
