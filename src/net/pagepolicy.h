#pragma once

#include <QByteArray>

// The Content-Security-Policy that the plug-in puts on every fetched reply it releases to the
// web view (the engine applies it to documents only). What it leaves a page:
//  - scripts from http URLs, all of which the plug-in checks, and the page's own inline
//    <script> elements by the SHA-256 of their text; no inline event handlers, no
//    javascript: URLs, no scripts from data: or blob: URLs;
//  - no eval, new Function or timers from text, unless the setting allowPageEval is on;
//  - no plug-ins (object and embed), no frames;
//  - connections (XMLHttpRequest, EventSource) to http URLs only, which the network access
//    manager sees and the plug-in checks: no WebSocket, whose bytes go beside the manager.
namespace pagepolicy {

inline constexpr char headerName[] = "Content-Security-Policy";

// The policy's value for a page with this body.
QByteArray forPage(const QByteArray &body, bool allowEval);
// The same with the plug-in's setting.
QByteArray forPage(const QByteArray &body);

} // namespace pagepolicy
