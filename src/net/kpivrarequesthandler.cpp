#include "net/kpivrarequesthandler.h"

#include "host/hostapplication.h"
#include "host/hostasyncscheduler.h"
#include "net/kpivrarequestasynverifier.h"

#include <QNetworkReply>
#include <QPointer>

#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>

namespace {

using Verifier = KPivraRequestAsynVerifier::Verifier;

// The media type of a Content-Type value, lower case, without parameters (as the web view
// reads it: up to the first ';' or ',').
QByteArray mediaType(const QByteArray &contentType)
{
    int end = contentType.size();
    for (const char separator : {';', ','}) {
        const int at = contentType.indexOf(separator);
        if (at >= 0 && at < end)
            end = at;
    }
    return contentType.left(end).trimmed().toLower();
}

bool isScriptType(const QByteArray &type)
{
    static const QByteArray types[] = {
        "application/javascript",   "application/ecmascript", "application/x-javascript",
        "application/x-ecmascript", "text/javascript",        "text/ecmascript",
        "text/javascript1.0",       "text/javascript1.1",     "text/javascript1.2",
        "text/javascript1.3",       "text/javascript1.4",     "text/javascript1.5",
        "text/jscript",             "text/livescript",        "text/x-javascript",
        "text/x-ecmascript",
    };
    return std::find(std::begin(types), std::end(types), type) != std::end(types);
}

bool isPageType(const QByteArray &type)
{
    return type == "text/html" || type == "application/xhtml+xml";
}

// Types under which the web view guesses what a fetched body is by looking at it, and may
// take it for a page.
bool isSniffedType(const QByteArray &type)
{
    return type.isEmpty() || type == "unknown/unknown" || type == "application/unknown"
        || type == "*/*";
}

// Content that the page itself or the host supplies, not fetched.
bool isLocalScheme(const QString &scheme)
{
    return scheme == QLatin1String("data") || scheme == QLatin1String("file")
        || scheme == QLatin1String("qrc");
}

// The check that a reply's body needs, if any. The path decides first, in any letter case;
// then, for a fetched reply, what it declares itself to be, since the web view runs a page or
// a script whatever its path.
std::optional<Verifier> verifierFor(const QNetworkReply *reply)
{
    const QUrl url = reply->request().url();
    const QString path = url.path(QUrl::FullyDecoded);
    if (path.endsWith(QLatin1String(".html"), Qt::CaseInsensitive)
        || path.endsWith(QLatin1String(".htm"), Qt::CaseInsensitive))
        return Verifier::Html;
    if (path.endsWith(QLatin1String(".js"), Qt::CaseInsensitive))
        return Verifier::Js;

    if (isLocalScheme(url.scheme().toLower()))
        return std::nullopt;
    const QByteArray type = mediaType(reply->rawHeader("Content-Type"));
    if (isScriptType(type))
        return Verifier::Js;
    if (isPageType(type) || isSniffedType(type))
        return Verifier::Html;
    return std::nullopt;
}

} // namespace

KPivraRequestHandler::KPivraRequestHandler() = default;

KPivraRequestHandler::~KPivraRequestHandler() = default;

void KPivraRequestHandler::verifyReply(QNetworkReply *reply, const QByteArray &body)
{
    const QUrl url = reply->request().url();
    const std::optional<Verifier> verifier = verifierFor(reply);
    if (!verifier) {
        onVerified(reply, true, url, QString());
        return;
    }

    auto task = std::make_unique<KPivraRequestAsynVerifier>(url, body, *verifier);
    connect(task.get(), &KPivraRequestAsynVerifier::verified, this,
            [this, guard = QPointer<QNetworkReply>(reply)](bool bOk, const QUrl &verifiedUrl,
                                                           const QString &extraInfo) {
                const auto pending = m_pendingUrls.find(verifiedUrl);
                if (pending != m_pendingUrls.end())
                    m_pendingUrls.erase(pending);
                onVerified(guard, bOk, verifiedUrl, extraInfo);
            });
    // Counted before the task can report: without a scheduler it runs right here.
    m_pendingUrls.insert(url);
    const HostApplication *app = HostApplication::instance();
    if (HostAsyncScheduler *scheduler = app ? app->asyncScheduler() : nullptr)
        scheduler->submit(task.release());
    else
        task->run();
}

int KPivraRequestHandler::pendingCount() const
{
    return static_cast<int>(m_pendingUrls.size());
}

void KPivraRequestHandler::onVerified(QNetworkReply *reply, bool bOk, const QUrl &url,
                                      const QString &extraInfo)
{
    if (reply)
        emit replyVerified(reply, bOk);
    emit finished(bOk, url, extraInfo);
}
