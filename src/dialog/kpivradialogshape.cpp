#include "dialog/kpivradialogshape.h"

#include "dialog/relatedmainwindow.h"
#include "host/shellmainwindow.h"
#include "platform/compositing.h"

#include <QBitmap>
#include <QPainter>
#include <QTimer>
#include <QWebFrame>
#include <QWebPage>
#include <QWebView>

KPivraDialogShape::KPivraDialogShape(QWidget *dialog)
    : QObject(dialog)
    , m_dialog(dialog)
    , m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    m_timer->setInterval(20);
    connect(m_timer, &QTimer::timeout, this, &KPivraDialogShape::update);
    connect(platform::CompositingMonitor::instance(), &platform::CompositingMonitor::compositingChanged,
            m_timer, qOverload<>(&QTimer::start));
    if (!platform::CompositingMonitor::instance()->isCompositing())
        m_timer->start();
}

void KPivraDialogShape::followRepaintsOf(QWebPage *page)
{
    connect(page, &QWebPage::repaintRequested, m_timer, qOverload<>(&QTimer::start));
}

void KPivraDialogShape::scheduleUpdate()
{
    m_timer->start();
}

void KPivraDialogShape::update()
{
    QWebView *view = m_dialog->findChild<QWebView *>();
    if (platform::CompositingMonitor::instance()->isCompositing() || !view) {
        m_dialog->clearMask();
        return;
    }
    QImage image(m_dialog->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    view->page()->mainFrame()->render(&painter);
    painter.end();
    const QRegion drawn(QBitmap::fromImage(image.createAlphaMask(Qt::ThresholdAlphaDither)));
    // An empty mask would mean no mask at all: keep a single pixel instead.
    m_dialog->setMask(drawn.isEmpty() ? QRegion(0, 0, 1, 1) : drawn);
    // What the cut-away margins uncover of the main window is painted again at once; the
    // window system may leave the dialog's old pixels there until then.
    if (ShellMainWindow *mainWindow = relatedMainWindow(m_dialog))
        mainWindow->update(QRect(mainWindow->mapFromGlobal(m_dialog->pos()), m_dialog->size()));
}
