#pragma once

#include <QWidget>

// Holds a browser's web view widget. For a Qt WebKit browser webView() is the QWebView; an
// off-screen browser's web view is some other widget.
class WebViewContainer : public QWidget
{
    Q_OBJECT
public:
    WebViewContainer(QWidget *webView, QWidget *parent = nullptr); // takes the web view as its child

    QWidget *webView() const;
    // Hides the page's scroll bars (pop-ups size themselves to their content), at once and for
    // the pages that follow. Turning them back on takes effect with the next page.
    void disableScrollBar(bool disable);
    bool scrollBarDisabled() const;

private:
    QWidget *m_webView;
    bool m_scrollBarDisabled = false;
};
