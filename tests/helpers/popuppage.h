#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

class KPivraWebDialog;
class QWebFrame;

// Drives the page of a plug-in pop-up from a test, through the page's own client script.
namespace popuppage {

// The main frame of the dialog's page; null while the dialog has no browser.
QWebFrame *frame(KPivraWebDialog *dialog);

// Opens `url` in the dialog (in Qt WebKit) and waits until the page has loaded with its bridge
// (the page marks its load event, see pagecall::serveLoadMarkedPage). False on a timeout.
bool open(KPivraWebDialog *dialog, const QString &url);
// Waits for a dialog set up elsewhere, as open() does.
bool waitForBridge(KPivraWebDialog *dialog);

// The result object of kpivra.call(name, arguments), `arguments` being a JavaScript expression.
QJsonObject call(KPivraWebDialog *dialog, const QString &name, const QString &arguments = QStringLiteral("{}"));

// Collects the page's events of these names, each as "name detail-JSON", from now on.
void listen(KPivraWebDialog *dialog, const QStringList &names);
QStringList heard(KPivraWebDialog *dialog);

} // namespace popuppage
