#pragma once

#include <QString>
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
