#pragma once

#include <QObject>

class QTimer;
class QWebPage;
class QWidget;

// The outline of a translucent pop-up: the shape of what its page draws while no compositing
// manager blends its transparent pixels (they would be painted black), and its whole rectangle
// again once one does. Repaints come in bursts; the shape follows once per burst.
class KPivraDialogShape : public QObject
{
    Q_OBJECT
public:
    explicit KPivraDialogShape(QWidget *dialog);

    // Takes the shape again after the page's repaints.
    void followRepaintsOf(QWebPage *page);
    // Takes the shape again soon, once for every call made meanwhile.
    void scheduleUpdate();

private:
    void update();

    QWidget *const m_dialog;
    QTimer *const m_timer;
};
