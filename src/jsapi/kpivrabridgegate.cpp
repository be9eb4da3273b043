/*
 * Decides whether the page now shown may use its bridge, and stands between the bridge and the
 * runner that reaches the page. Signals of the watched page and verdicts of the request handler
 * update the state of the current document; refusal() turns that state into one reason, which
 * admit() and admits() consult before a call or an event goes ahead. watch() has to come first,
 * and until the next main document is announced everything is refused.
 */
#include "jsapi/kpivrabridgegate.h"

#include "base/logstream.h"
#include "base/logtags.h"
#include "host/jscallcontext.h"
#include "net/kpivrarequesthandler.h"

#include <QWebFrame>
#include <QWebPage>

namespace {

// Verdicts name request URLs, which never carry a fragment; a frame's URL may.
QUrl documentKey(const QUrl &url)
{
    return url.adjusted(QUrl::RemoveFragment);
}

} // namespace

KPivraBridgeGate::KPivraBridgeGate(JsApiRunner *page)
    : m_runner(page)
{
}

void KPivraBridgeGate::watch(QWebPage *page, const KPivraRequestHandler *checks)
{
    m_page = page;
    // Without a request handler no verdict ever comes, so refusal() then skips the checked-page
    // test.
    m_pagesChecked = checks != nullptr;
    if (!page)
        return;
    QWebFrame *mainFrame = page->mainFrame();
    connect(mainFrame, &QWebFrame::javaScriptWindowObjectCleared, this, &KPivraBridgeGate::onMainDocument);
    // Clears only the flag for the coming document. m_hadSubFrame stays, so the document still on
    // show remains refused until onMainDocument() recomputes it.
    connect(mainFrame, &QWebFrame::loadStarted, this, [this] { m_subFrameSinceLoadStart = false; });
    connect(page, &QWebPage::frameCreated, this, &KPivraBridgeGate::onFrameCreated);
    // Frames made before the gate watched belong to the document now shown, if any.
    m_subFrameSinceLoadStart = !mainFrame->childFrames().isEmpty();
    m_hadSubFrame = m_subFrameSinceLoadStart;
    if (checks)
        connect(checks, &KPivraRequestHandler::pageVerdict, this, &KPivraBridgeGate::onPageVerdict);
}

bool KPivraBridgeGate::admit(JsCallContext &context, const char *method) const
{
    const Refusal reason = refusal();
    if (reason == Refusal::None)
        return true;
    logRefusal(QString::fromLatin1(method), reason);
    context.result()["callstatus"] = "error";
    context.result()["errormsg"] = "call refused";
    return false;
}

bool KPivraBridgeGate::admits(const QString &what) const
{
    const Refusal reason = refusal();
    if (reason == Refusal::None)
        return true;
    logRefusal(what, reason);
    return false;
}

// Unlike dispatchEvent(), this does not ask refusal(), so the error result that admit() fills in
// can still be passed on.
void KPivraBridgeGate::deliverResult(int callbackId, const QString &resultJson)
{
    m_runner->deliverResult(callbackId, resultJson);
}

void KPivraBridgeGate::dispatchEvent(const QString &name, const QString &payloadJson)
{
    if (admits(name))
        m_runner->dispatchEvent(name, payloadJson);
}

void KPivraBridgeGate::onPageVerdict(bool bOk, const QUrl &url)
{
    const QUrl key = documentKey(url);
    if (bOk)
        m_passedUrls.insert(key);
    else
        m_passedUrls.remove(key);
    // A verdict may also come after its document is already on show; it then opens or closes that
    // document at once.
    if (key == m_documentUrl)
        m_documentChecked = bOk;
}

// Going from document 1 to 2, m_document is 2 at once while m_openDocument stays 1, so calls still
// queued from document 1 are refused. If document 3 follows before the event loop runs, the first
// queued step sets 2, which still differs from 3, and only the second opens the gate.
void KPivraBridgeGate::onMainDocument()
{
    // Emitted before any script of the new document runs, but not before the sub-frames of
    // its markup that come ahead of its first script.
    const int document = ++m_document;
    m_documentUrl = m_page ? documentKey(m_page->mainFrame()->url()) : QUrl();
    m_documentChecked = m_documentUrl.scheme() == QLatin1String("http") && m_passedUrls.contains(m_documentUrl);
    m_hadSubFrame = m_subFrameSinceLoadStart || (m_page && !m_page->mainFrame()->childFrames().isEmpty());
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
    m_subFrameSinceLoadStart = true;
    LogStream(logtags::kpivraBridgeGate::onFrameCreated) << "sub-frame, the page loses its bridge" << m_documentUrl.toString();
}

// The first matching reason wins, so a late call from an earlier document is logged as such even
// if a sub-frame exists too.
KPivraBridgeGate::Refusal KPivraBridgeGate::refusal() const
{
    if (!m_page)
        return Refusal::NoPage;
    if (m_document == 0 || m_openDocument != m_document)
        return Refusal::PreviousDocument;
    if (m_hadSubFrame)
        return Refusal::SubFrame;
    if (m_pagesChecked && !m_documentChecked)
        return Refusal::NotCheckedPage;
    return Refusal::None;
}

void KPivraBridgeGate::logRefusal(const QString &what, Refusal reason) const
{
    const char *text = "";
    switch (reason) {
    case Refusal::None:
        return;
    case Refusal::NoPage:
        text = "no page";
        break;
    case Refusal::PreviousDocument:
        text = "made by a previous document";
        break;
    case Refusal::SubFrame:
        text = "the document has had a sub-frame";
        break;
    case Refusal::NotCheckedPage:
        text = "the document is not a checked page";
        break;
    }
    LogStream(logtags::kpivraBridgeGate::admits) << "refused" << what << QString::fromLatin1(text) << m_documentUrl.toString();
}
