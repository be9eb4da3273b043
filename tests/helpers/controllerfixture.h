#pragma once

#include <QStringList>
#include <QVariantMap>

class TestEnvironment;

// Shared steps of the controller's tests: the plug-in's registry key (always with the access
// code), a fresh controller, and the records and events it wrote.
namespace controllerfixture {

void writeSettings(const QVariantMap &values);
void newController();
void removeController();

// Records of the host log file, and data-collection events of the telemetry file, as
// "name field=value ..." with the fields in key order.
QStringList records(const QString &logFile);
QStringList events(const QString &telemetryFile);

} // namespace controllerfixture
