#pragma once

#include "host/hostexport.h"

#include <QWidget>

class QStackedLayout;

// The page area of a main window; shows the current tab's page.
class HOSTSHELL_API ShellCentralArea : public QWidget
{
    Q_OBJECT
public:
    explicit ShellCentralArea(QWidget *parent = nullptr);

    QWidget *currentPage() const;
    void addPage(QWidget *page);
    void setCurrentPage(QWidget *page);

private:
    QStackedLayout *m_stack;
};
