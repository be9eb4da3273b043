/*
 * Follows the main frame's document through the page's signals and decides, when a call or event
 * is handled, whether the bridge may serve it. The signals advance the document number, record its
 * URL and note sub-frames, while verdicts maintain the set of passed URLs. refusal() combines this
 * state into a reason, or an empty string for consent, and the static functions reach it by
 * looking up the gate from a handler's bridge.
 */
#include "handlers/kpivrabridgegate.h"

#include "base/logstream.h"
#include "host/jsbridgeobject.h"
#include "host/jscallcontext.h"

#include <QWebFrame>
#include <QWebPage>

namespace {

// Verdicts name request URLs, which never carry a fragment; a frame's URL may.
QUrl documentKey(const QUrl &url)
{
    // The query stays in the key, so the same path with another query needs a verdict of its own.
    return url.adjusted(QUrl::RemoveFragment);
}

} // namespace

KPivraBridgeGate::KPivraBridgeGate(QWebPage *page, bool pagesChecked, QObject *bridge)
    : QObject(bridge)
    , m_page(page)
    , m_pagesChecked(pagesChecked)
{
    // A gate without a page still exists as the bridge's child, so it refuses each call with "no
    // page" instead of counting as a missing gate.
    if (!page)
        return;
    connect(page->mainFrame(), &QWebFrame::javaScriptWindowObjectCleared, this, &KPivraBridgeGate::onMainDocument);
    connect(page, &QWebPage::frameCreated, this, &KPivraBridgeGate::onFrameCreated);
}

bool KPivraBridgeGate::admits(const QString &method) const
{
    const QString reason = refusal();
    if (reason.isEmpty())
        return true;
    LogStream("KPivraBridgeGate::admits") << "refused" << method << reason << m_documentUrl.toString();
    return false;
}

bool KPivraBridgeGate::admitted(const JsApiHandler *handler, JsCallContext &context, const char *method)
{
    const KPivraBridgeGate *gate = of(handler);
    if (!gate || gate->admits(QLatin1String(method)))
        return true;
    context.result()["callstatus"] = "error";
    context.result()["errormsg"] = "call refused";
    return false;
}

bool KPivraBridgeGate::mayHear(const JsApiHandler *handler, const QString &name)
{
    const KPivraBridgeGate *gate = of(handler);
    return !gate || gate->admits(name);
}

const KPivraBridgeGate *KPivraBridgeGate::of(const JsApiHandler *handler)
{
    const QObject *bridge = handler->jsObject();
    // Relies on the constructor making the gate a direct child of the bridge; a gate with another
    // parent would not be found, and calls would be admitted as if there were none.
    return bridge ? bridge->findChild<KPivraBridgeGate *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

void KPivraBridgeGate::onVerdict(bool bOk, const QUrl &url)
{
    // The latest verdict for a URL wins. The set outlives document changes, so a verdict may
    // arrive before or after its document begins.
    if (bOk)
        m_passedUrls.insert(documentKey(url));
    else
        m_passedUrls.remove(documentKey(url));
}

// With document 1 open, the next one sets m_document to 2 while m_openDocument stays 1, so calls
// still queued are refused until the lambda stores 2. If document 3 begins before that, the lambda
// stores 2 against 3 and the gate stays closed until the lambda of document 3 has run.
void KPivraBridgeGate::onMainDocument()
{
    // Emitted before any script of the new document runs; its sub-frames come after it.
    const int document = ++m_document;
    m_documentUrl = m_page ? documentKey(m_page->mainFrame()->url()) : QUrl();
    m_hadSubFrame = false;
    // Queued behind every call that the previous document made.
    QMetaObject::invokeMethod(
        this, [this, document] { m_openDocument = document; }, Qt::QueuedConnection);
}

void KPivraBridgeGate::onFrameCreated(QWebFrame *frame)
{
    if (!m_page || frame == m_page->mainFrame())
        return;
    // Made before the frame has a document or runs anything.
    m_hadSubFrame = true;
    LogStream("KPivraBridgeGate::onFrameCreated") << "sub-frame, the page loses its bridge" << m_documentUrl.toString();
}

QString KPivraBridgeGate::refusal() const
{
    if (!m_page)
        return QStringLiteral("no page");
    // The test for 0 matters before the first document: both counters are then 0 and would
    // otherwise compare as equal.
    if (m_document == 0 || m_openDocument != m_document)
        return QStringLiteral("made by a previous document");
    if (m_hadSubFrame)
        return QStringLiteral("the document has had a sub-frame");
    // With checking on, scheme and verdict must both hold: a URL in the passed set is still
    // refused if its scheme is not http.
    if (m_pagesChecked
        && (m_documentUrl.scheme() != QLatin1String("http") || !m_passedUrls.contains(m_documentUrl)))
        return QStringLiteral("the document is not a checked page");
    return QString();
}
