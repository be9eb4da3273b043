#include "net/kpivrarequesthandler.h"

#include "host/hostapplication.h"
#include "host/hostasyncscheduler.h"
#include "host/hostlog.h"
#include "net/kpivrarequestasynverifier.h"
#include "net/pagepins.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <memory>

namespace {

// The Accept headers that Qt WebKit sends for frame documents (main frame, iframes, objects and
// embeds), for XSLT style sheets and for CSS style sheets. Every other request it makes (scripts,
// images, fonts, XMLHttpRequest) carries "*/*"; tests/net/tst_webkitrequests pins them.
const QByteArray documentAccept = "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
const QByteArray xsltAccept =
    "text/xml, application/xml, application/xhtml+xml, text/xsl, application/rss+xml, application/atom+xml";
const QByteArray styleSheetAccept = "text/css,*/*;q=0.1";

// What a reply of that check is, in the log line of its refusal.
QString kindOf(KPivraRequestHandler::Check check)
{
    switch (check) {
    case KPivraRequestHandler::Check::Page:
        return QStringLiteral("page");
    case KPivraRequestHandler::Check::StyleSheet:
        return QStringLiteral("style sheet");
    case KPivraRequestHandler::Check::Resource:
        break;
    }
    return QStringLiteral("resource");
}

// A request for a frame's document whose frame has a parent frame. Qt WebKit names the frame
// that asks as the request's originating object; the page's own early request has none.
bool isSubFrameRequest(const QNetworkRequest &request)
{
    const QObject *frame = request.originatingObject();
    return frame && frame->parent() && frame->parent()->inherits("QWebFrame");
}

// The reason with the server's error status first, when it answered with one: what failed then
// is most likely its error page, for a file that is not there.
QString withErrorStatus(const QNetworkReply *reply, const QString &reason)
{
    const int status = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    if (status < 400)
        return reason;
    const QString phrase = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    return QStringLiteral("HTTP %1%2, and its error page: %3")
        .arg(QString::number(status), phrase.isEmpty() ? QString() : QLatin1Char(' ') + phrase, reason);
}

} // namespace

KPivraRequestHandler::Check KPivraRequestHandler::checkFor(const QNetworkRequest &request)
{
    const QByteArray accept = request.rawHeader("Accept");
    if (accept == documentAccept || accept == xsltAccept)
        return Check::Page;
    if (accept == styleSheetAccept)
        return Check::StyleSheet;
    return Check::Resource;
}

QByteArray KPivraRequestHandler::documentAcceptHeader()
{
    return documentAccept;
}

KPivraRequestHandler::KPivraRequestHandler() = default;

KPivraRequestHandler::~KPivraRequestHandler() = default;

void KPivraRequestHandler::verifyReply(QNetworkReply *reply, const QByteArray &body, Check check,
                                       const QList<QUrl> &redirects)
{
    const QNetworkRequest request = reply->request();
    const QUrl url = request.url();
    if (check != Check::Page) {
        // The pins of the reply's URL and of every URL that redirected to it.
        QSet<QByteArray> pinned;
        if (!m_pins.isEmpty()) {
            pinned = m_pins.value(url.adjusted(QUrl::RemoveFragment));
            for (const QUrl &hop : redirects)
                pinned += m_pins.value(hop.adjusted(QUrl::RemoveFragment));
        }
        if (!pinned.isEmpty()) {
            const QByteArray digest = pagepins::digestOf(body);
            const bool matches = pinned.contains(digest);
            const QString reason = matches ? QString()
                                           : QStringLiteral("digest %1 is not its pin; closed: altered %2")
                                                 .arg(QString::fromLatin1(digest), kindOf(check));
            onVerified(reply, check, matches, url, QString(), reason);
            return;
        }
        // Nothing to run or show, as when the fetch fails; an empty style sheet in place of a
        // real one would change what the page shows.
        if (body.isEmpty() && check == Check::Resource) {
            onVerified(reply, check, true, url, QString(), QString());
            return;
        }
    }

    const auto verifier = check == Check::Page ? KPivraRequestAsynVerifier::Verifier::Html
                                               : KPivraRequestAsynVerifier::Verifier::Js;
    auto task = std::make_unique<KPivraRequestAsynVerifier>(url, body, verifier);
    connect(task.get(), &KPivraRequestAsynVerifier::verified, this,
            [this, check, request, body, guard = QPointer<QNetworkReply>(reply)](
                bool bOk, const QUrl &verifiedUrl, const QString &extraInfo, const QString &reason) {
                const auto pending = m_pendingUrls.find(verifiedUrl);
                if (pending != m_pendingUrls.end())
                    m_pendingUrls.erase(pending);
                if (bOk && check == Check::Page)
                    takePins(request, body);
                const QString closing = check == Check::Page ? QStringLiteral("; closed: unsigned page")
                                                             : QStringLiteral("; closed: unpinned, unsigned ") + kindOf(check);
                onVerified(guard, check, bOk, verifiedUrl, extraInfo, bOk ? reason : reason + closing);
            });
    // Counted before the task can report: checked in place, it reports right here.
    m_pendingUrls.insert(url);
    const HostApplication *app = HostApplication::instance();
    HostAsyncScheduler *scheduler = app && body.size() > checkedInPlaceLimit ? app->asyncScheduler() : nullptr;
    if (scheduler)
        scheduler->submit(task.release());
    else
        task->run();
}

// The pins of a page that passed: a main-frame document's replace the current ones, an XSLT
// style sheet's join them (it shapes the same document); a sub-frame's count for nothing.
void KPivraRequestHandler::takePins(const QNetworkRequest &request, const QByteArray &body)
{
    if (isSubFrameRequest(request))
        return;
    if (request.rawHeader("Accept") != xsltAccept)
        m_pins.clear();
    const QUrl page = request.url();
    for (const pagepins::Pin &pin : pagepins::declaredBy(body))
        m_pins[page.resolved(QUrl(QString::fromUtf8(pin.target))).adjusted(QUrl::RemoveFragment)].insert(pin.digest);
}

void KPivraRequestHandler::rejectReply(QNetworkReply *reply, const QUrl &url, const QString &reason)
{
    onVerified(reply, Check::Resource, false, url, reason, reason + QStringLiteral("; closed: not fetched"));
}

int KPivraRequestHandler::pendingCount() const
{
    return static_cast<int>(m_pendingUrls.size());
}

void KPivraRequestHandler::onVerified(QNetworkReply *reply, Check check, bool bOk, const QUrl &url,
                                      const QString &extraInfo, const QString &reason)
{
    // Whoever publishes pages reads why one was refused here, whether or not logging is on.
    if (!bOk)
        HostLog::writeInfo(QStringLiteral("kpivra"),
                           QStringLiteral("rejected %1: %2").arg(url.toString(), withErrorStatus(reply, reason)));
    if (reply)
        emit replyVerified(reply, bOk);
    if (check == Check::Page)
        emit pageVerdict(bOk, url);
    emit finished(bOk, url, extraInfo);
}
