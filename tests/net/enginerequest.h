#pragma once

#include "net/kpivrarequesthandler.h"

#include <QMetaType>
#include <QNetworkRequest>
#include <QUrl>

Q_DECLARE_METATYPE(KPivraRequestHandler::Check)

// A request for url as Qt WebKit makes it for a frame document (Page), a style sheet (Passive)
// or a script (Script): with the Accept header that tst_webkitrequests finds it sends.
QNetworkRequest engineRequest(const QUrl &url, KPivraRequestHandler::Check check);
