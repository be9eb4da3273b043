#pragma once

#include "handlers/kpivracallgate.h"
#include "host/jsapirunner.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>

class KPivraRequestHandler;
class QWebFrame;
class QWebPage;

// Decides whether a page call that reaches the bridge now may run, and whether the page may
// hear an event now, by the same rule. A call or event is admitted only while the page's main
// frame shows the document it showed when the call was made, that document passed its page
// check (when pages are checked at all), and no sub-frame has ever been made in that document.
// Until it watches a Qt WebKit page it admits nothing.
//
// Every event of the bridge and of its namespaces reaches the page through this gate: it is
// the runner the bridge hands them to. Every page method asks it first (KPivraCallGate).
//
// Why no sub-frame at all: same-origin frames share one script heap with the main frame, so a
// frame's code can leave functions behind in its parent (a timer, a listener, a property) and
// remove itself before they run; what frames exist when a call runs says nothing about who
// made it. A document that ever had a sub-frame is therefore closed for good, whether the
// frame came before the document's first script or after it. Calls run from the event loop
// after the page made them, so a call made by a previous document of the main frame could run
// after the next one began: the gate opens for a new document only once the calls queued
// before that document have been refused. (This relies on the host queuing the calls; a call
// that a host ran within the page's script before the gate opened is refused.)
class KPivraBridgeGate : public QObject, public JsApiRunner, public KPivraCallGate
{
    Q_OBJECT
public:
    // Results, and the events it admits, go on to `page` (the page's web view container).
    explicit KPivraBridgeGate(JsApiRunner *page);

    // Watches `page` from now on. With `checks` null (verification off) no page check is asked
    // for; otherwise only a page verdict of `checks` makes a document a checked page.
    void watch(QWebPage *page, const KPivraRequestHandler *checks);

    bool admit(JsCallContext &context, const char *method) const override;
    // Whether a call or an event named `what` may reach the page now; a refusal is logged with
    // its reason.
    bool admits(const QString &what) const;

    void deliverResult(int callbackId, const QString &resultJson) override;
    void dispatchEvent(const QString &name, const QString &payloadJson) override;

private:
    enum class Refusal { None, NoPage, PreviousDocument, SubFrame, NotCheckedPage };

    void onPageVerdict(bool bOk, const QUrl &url);
    void onMainDocument();
    void onFrameCreated(QWebFrame *frame);
    Refusal refusal() const;
    void logRefusal(const QString &what, Refusal reason) const;

    JsApiRunner *const m_runner;
    QPointer<QWebPage> m_page;
    bool m_pagesChecked = true;
    QSet<QUrl> m_passedUrls;
    // The main frame's document, counted from 1, and the URL it was made for.
    int m_document = 0;
    QUrl m_documentUrl;
    bool m_documentChecked = false;
    // The document whose earlier calls have all been refused: calls run now are its own.
    int m_openDocument = 0;
    bool m_hadSubFrame = false;
    // A sub-frame has been made since the main frame began its latest load: the next document
    // may have made it before its first script, before the engine announced that document.
    bool m_subFrameSinceLoadStart = false;
};
