/*
 * Constructs the creator and passes its parent on to QObject.
 */
#include "host/shellbrowsercreator.h"

ShellBrowserCreator::ShellBrowserCreator(QObject *parent)
    : QObject(parent)
{
}
