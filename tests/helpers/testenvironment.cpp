/*
 * Points the process at its own scope and directories through environment variables, which must be
 * set before code that reads them runs.
 */
#include "testenvironment.h"

#include "platform/ipcnamespace.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>

// The process id keeps parallel runs apart: "tst_x" in process 4711 gets "tst_x-4711".
TestEnvironment::TestEnvironment(const QString &testName)
    : m_scope(testName + QLatin1Char('-') + QString::number(QCoreApplication::applicationPid()))
{
    qputenv("KPIVRA_IPC_SCOPE", m_scope.toUtf8());
    qputenv("KPIVRA_REGISTRY_ROOT", registryRoot().toUtf8());
    qputenv("KPIVRA_HOST_DATA", m_dir.filePath(QStringLiteral("hostdata")).toUtf8());
}

TestEnvironment::~TestEnvironment()
{
    const QString dir = platform::ipcDirectory();
    // An empty path would make QDir mean the current directory, and that would be removed.
    if (!dir.isEmpty())
        QDir(dir).removeRecursively();
}

QString TestEnvironment::registryRoot() const
{
    return m_dir.filePath(QStringLiteral("registry"));
}

QString TestEnvironment::tempPath(const QString &fileName) const
{
    return m_dir.filePath(fileName);
}

QStringList everythingUnder(const QString &dir)
{
    QStringList found;
    // Links are listed but not followed.
    QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next();
    return found;
}
