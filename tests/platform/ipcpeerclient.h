#pragma once

#include <QString>
#include <QStringList>

// Starting the kpivra_ipcpeer helper (tests/helpers/ipcpeer.cpp), the second process of the
// platform tests. It inherits this process's environment, so it sees the same scope.
namespace ipcpeer {

QString program();
// Runs the helper to completion: what it printed, trimmed, or "exit N" when it failed.
QString run(const QStringList &arguments);

} // namespace ipcpeer
