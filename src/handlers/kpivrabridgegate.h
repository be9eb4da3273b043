#pragma once

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>

class JsApiHandler;
class JsCallContext;
class QWebFrame;
class QWebPage;

// Decides whether a page call that reaches the bridge now may run, and whether the page may
// hear the bridge's events now, by the same rule. A call is admitted only
// while the page's main frame shows the document it showed when the call was made, that
// document's URL passed its page check (when pages are checked at all), and no sub-frame has
// ever been made in that document.
//
// Why no sub-frame at all: same-origin frames share one script heap with the main frame, so a
// frame's code can leave functions behind in its parent (a timer, a listener, a property) and
// remove itself before they run; what frames exist when a call runs says nothing about who
// made it. A document that ever had a sub-frame is therefore closed for good. Calls run from
// the event loop after the page made them, so a call made by a previous document of the main
// frame could run after the next one began: the gate opens for a new document only once the
// calls queued before that document have been refused. (This relies on the host queuing the
// calls; a call that a host ran within the page's script before the gate opened is refused.)
class KPivraBridgeGate : public QObject
{
    Q_OBJECT
public:
    // Watches `page`; with `pagesChecked` false (verification off) the page check is not asked
    // for. The gate is a child of the bridge whose calls it decides.
    KPivraBridgeGate(QWebPage *page, bool pagesChecked, QObject *bridge);

    // Whether a call of `method` may run now; a refusal is logged with its reason.
    bool admits(const QString &method) const;
    // For a page method of `handler` (the bridge, or one of its namespace handlers): false
    // when the gate of that bridge refuses the call, with an error written into its result.
    // A bridge without a gate (a browser whose frames cannot be watched) admits every call.
    static bool admitted(const JsApiHandler *handler, JsCallContext &context, const char *method);
    // Whether the event `name` may go to the page of `handler`'s bridge: what the bridge
    // tells a page is for the documents it serves, too.
    static bool mayHear(const JsApiHandler *handler, const QString &name);

public slots:
    // The verdict on one fetched reply of this page, as the request handler reports it.
    void onVerdict(bool bOk, const QUrl &url);

private:
    static const KPivraBridgeGate *of(const JsApiHandler *handler);
    void onMainDocument();
    void onFrameCreated(QWebFrame *frame);
    QString refusal() const;

    QPointer<QWebPage> m_page;
    const bool m_pagesChecked;
    QSet<QUrl> m_passedUrls;
    // The main frame's document, counted from 1, and the URL it was made for.
    int m_document = 0;
    QUrl m_documentUrl;
    // The document whose earlier calls have all been refused: calls run now are its own.
    int m_openDocument = 0;
    bool m_hadSubFrame = false;
};
