#pragma once

#include "host/hostexport.h"

#include <QWidget>

// A tab page of the shell, with its widget type (the kind of document or page it shows).
class HOSTSHELL_API ShellPluginWidget : public QWidget
{
    Q_OBJECT
public:
    ShellPluginWidget(const QString &widgetType, QWidget *parent = nullptr);

    QString widgetType() const;

    // The widget-type name of a page: its type when it is a ShellPluginWidget, else empty.
    static QString convertWidgetType(QWidget *page);

private:
    QString m_widgetType;
};
