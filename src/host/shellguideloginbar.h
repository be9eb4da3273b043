#pragma once

#include "host/hostexport.h"

#include <QFrame>

class QLabel;
class QPushButton;

// The guide-login prompt bar that the process host shows at the top of a main window's
// central area: a line of text, "Sign in" and a close button.
class HOSTSHELL_API ShellGuideLoginBar : public QFrame
{
    Q_OBJECT
public:
    explicit ShellGuideLoginBar(QWidget *parent = nullptr);

    QString text() const;
    // The text of a request's context: its "text" member, else a default line.
    void setContext(const QByteArray &context);

    QPushButton *signInButton() const;
    QPushButton *closeButton() const;

signals:
    // The bar ended ("close", "user") or ("login", "success"); it hides itself and goes.
    void finished(const QString &action, const QString &reason);

private:
    QLabel *m_text;
    QPushButton *m_signIn;
    QPushButton *m_close;
};
