#pragma once

#include <QString>
#include <QVariantMap>

// Writes the plug-in's registry key as a deployment does: its access code (without which the
// plug-in reads none of its settings), logging on, and `values`. False when it cannot.
bool writePluginRegistryKey(const QString &accessCode, const QVariantMap &values = {});
