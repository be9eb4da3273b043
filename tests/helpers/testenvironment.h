#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Gives a test process its own named-object scope and registry root, both removed again at
// the end. Child processes started afterwards inherit them through the environment.
class TestEnvironment
{
public:
    explicit TestEnvironment(const QString &testName);
    ~TestEnvironment();

    QString ipcScope() const { return m_scope; }
    QString registryRoot() const;
    QString tempPath(const QString &fileName) const;

private:
    QString m_scope;
    QTemporaryDir m_dir;
};

// Every file, directory and link below dir, hidden ones included: a snapshot to compare before
// and after an operation that must create nothing.
QStringList everythingUnder(const QString &dir);
