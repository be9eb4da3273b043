#pragma once

#include "net/kpivrarequesthandler.h"

#include <QNetworkRequest>
#include <QUrl>

// A request for url as Qt WebKit makes it for a frame document (Page), a style sheet (Passive)
// or a script (Script): with the Accept header that tst_webkitrequests finds it sends.
QNetworkRequest engineRequest(const QUrl &url, KPivraRequestHandler::Check check);
