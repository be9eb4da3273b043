#include "host/shelltabbar.h"

#include "host/shelltab.h"

#include <QTabBar>
#include <QVBoxLayout>

ShellTabBar::ShellTabBar(QWidget *parent)
    : QWidget(parent)
    , m_bar(new QTabBar(this))
{
    m_bar->setDocumentMode(true);
    m_bar->setExpanding(false);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_bar);

    // Every change of the current tab passes here, whether a click or setCurrentTab made it.
    connect(m_bar, &QTabBar::currentChanged, this, [this](int index) {
        ShellTab *tab = index >= 0 && index < m_tabs.size() ? m_tabs.at(index) : nullptr;
        if (tab == m_current)
            return;
        m_last = m_current;
        m_current = tab;
        emit currentTabChanged(tab);
    });
}

ShellTab *ShellTabBar::currentTab() const
{
    return m_current;
}

ShellTab *ShellTabBar::lastCurrentTab() const
{
    return m_last;
}

QList<ShellTab *> ShellTabBar::tabs() const
{
    return m_tabs;
}

ShellTab *ShellTabBar::addTab(const QString &title, QWidget *subPage)
{
    auto *tab = new ShellTab(title, subPage, this);
    // Listed before the QTabBar learns of it: adding the first tab makes it current at once.
    m_tabs.append(tab);
    m_bar->addTab(title);
    return tab;
}

void ShellTabBar::setCurrentTab(ShellTab *tab)
{
    const int index = m_tabs.indexOf(tab);
    if (index >= 0)
        m_bar->setCurrentIndex(index);
}
