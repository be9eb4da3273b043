/*
 * Provides a plain page that shows its widget type as centred text and can be asked for that type
 * later. convertWidgetType() answers the same question for a page known only as a QWidget.
 */
#include "host/shellpluginwidget.h"

#include "host/hoststyle.h"

#include <QLabel>
#include <QVBoxLayout>

ShellPluginWidget::ShellPluginWidget(const QString &widgetType, QWidget *parent)
    : QWidget(parent)
    , m_widgetType(widgetType)
{
    // The type becomes part of the object name, so a page of type "demo" can be found as
    // "page-demo".
    setObjectName(QStringLiteral("page-") + widgetType);
    setAutoFillBackground(true);
    QPalette pagePalette = palette();
    pagePalette.setColor(QPalette::Window, QColor(0xfa, 0xfa, 0xf7));
    setPalette(pagePalette);

    // The page only names its type: it stands in for a document view.
    auto *label = new QLabel(widgetType, this);
    label->setObjectName(QStringLiteral("pageType"));
    label->setAlignment(Qt::AlignCenter);
    QFont labelFont = label->font();
    labelFont.setPixelSize(HostStyle::dpiScaled(28));
    label->setFont(labelFont);
    label->setStyleSheet(QStringLiteral("color: #9aa3ad;"));

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(label);
}

QString ShellPluginWidget::widgetType() const
{
    return m_widgetType;
}

QString ShellPluginWidget::convertWidgetType(QWidget *page)
{
    // Null and widgets of other classes fail the cast and give an empty string.
    const auto *pluginWidget = qobject_cast<ShellPluginWidget *>(page);
    return pluginWidget ? pluginWidget->widgetType() : QString();
}
