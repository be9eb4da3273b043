/*
 * Holds pages in a stacked layout that shows one at a time, ignoring null pages, pages added twice
 * and requests for pages that were not added.
 */
#include "host/shellcentralarea.h"

#include <QStackedLayout>

ShellCentralArea::ShellCentralArea(QWidget *parent)
    : QWidget(parent)
    , m_stack(new QStackedLayout(this))
{
}

QWidget *ShellCentralArea::currentPage() const
{
    return m_stack->currentWidget();
}

void ShellCentralArea::addPage(QWidget *page)
{
    if (page && m_stack->indexOf(page) < 0)
        m_stack->addWidget(page);
}

void ShellCentralArea::setCurrentPage(QWidget *page)
{
    if (page && m_stack->indexOf(page) >= 0)
        m_stack->setCurrentWidget(page);
}
