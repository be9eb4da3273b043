/*
 * Builds the request for a URL with the Accept header of its kind of check; a value that matches
 * none of the cases leaves without an Accept header from here.
 */
#include "enginerequest.h"

QNetworkRequest engineRequest(const QUrl &url, KPivraRequestHandler::Check check)
{
    QNetworkRequest request(url);
    switch (check) {
    case KPivraRequestHandler::Check::Page:
        request.setRawHeader("Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
        break;
    case KPivraRequestHandler::Check::StyleSheet:
        request.setRawHeader("Accept", "text/css,*/*;q=0.1");
        break;
    case KPivraRequestHandler::Check::Resource:
        request.setRawHeader("Accept", "*/*");
        break;
    }
    return request;
}
