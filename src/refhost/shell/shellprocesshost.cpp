#include "host/shellprocesshost.h"

ShellProcessHost::ShellProcessHost(QObject *parent)
    : QObject(parent)
{
}
