/*
 * Hands each record to Qt at info level, without added quotes or escapes.
 */
#include "base/logsink.h"

#include <QDebug>

void logsink::write(const QString &record)
{
    qInfo().noquote() << record;
}
