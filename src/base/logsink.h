#pragma once

#include <QString>

// Where the log's finished records go. One definition is built, chosen by CMake: the host log
// where the host runtime is built with the plug-in, Qt's message handler where it is not (the
// Windows build of the shared blocks and their tools).
namespace logsink {

void write(const QString &record);

} // namespace logsink
