/*
 * Pairs a tab's title with its page widget and hands both back unchanged.
 */
#include "host/shelltab.h"

ShellTab::ShellTab(const QString &title, QWidget *subPage, QObject *parent)
    : QObject(parent)
    , m_title(title)
    , m_subPage(subPage)
{
}

QString ShellTab::title() const
{
    return m_title;
}

QWidget *ShellTab::subPage() const
{
    return m_subPage;
}
