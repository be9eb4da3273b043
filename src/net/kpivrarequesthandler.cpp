#include "net/kpivrarequesthandler.h"

#include "host/hostapplication.h"
#include "host/hostasyncscheduler.h"
#include "host/hostlog.h"
#include "net/kpivrarequestasynverifier.h"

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

// Whether a body can run as a script under no text encoding at all. An empty body holds
// nothing to run. A PNG image starts with a fixed signature and IHDR chunk header: read with any
// single-byte encoding, UTF-8 or UTF-32 its first characters include a control character (0x1A)
// or an invalid one outside any string or comment; read as UTF-16 of either byte order its fifth
// character is NUL. Either way the whole script is a syntax error and none of it runs, so the
// bytes that follow do not matter.
bool cannotRunAsScript(const QByteArray &body)
{
    return body.isEmpty() || body.startsWith(QByteArrayLiteral("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR"));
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
        return Check::Passive;
    return Check::Script;
}

QByteArray KPivraRequestHandler::documentAcceptHeader()
{
    return documentAccept;
}

KPivraRequestHandler::KPivraRequestHandler() = default;

KPivraRequestHandler::~KPivraRequestHandler() = default;

void KPivraRequestHandler::verifyReply(QNetworkReply *reply, const QByteArray &body, Check check)
{
    const QUrl url = reply->request().url();
    if (check == Check::Passive || (check == Check::Script && cannotRunAsScript(body))) {
        onVerified(reply, check, true, url, QString(), QString());
        return;
    }

    const auto verifier = check == Check::Page ? KPivraRequestAsynVerifier::Verifier::Html
                                               : KPivraRequestAsynVerifier::Verifier::Js;
    auto task = std::make_unique<KPivraRequestAsynVerifier>(url, body, verifier);
    connect(task.get(), &KPivraRequestAsynVerifier::verified, this,
            [this, check, guard = QPointer<QNetworkReply>(reply)](bool bOk, const QUrl &verifiedUrl,
                                                           const QString &extraInfo, const QString &reason) {
                const auto pending = m_pendingUrls.find(verifiedUrl);
                if (pending != m_pendingUrls.end())
                    m_pendingUrls.erase(pending);
                onVerified(guard, check, bOk, verifiedUrl, extraInfo, reason);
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

void KPivraRequestHandler::rejectReply(QNetworkReply *reply, const QUrl &url, const QString &reason)
{
    onVerified(reply, Check::Passive, false, url, reason, reason);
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
