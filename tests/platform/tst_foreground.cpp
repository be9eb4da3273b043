/*
 * Runs the peer client's "foreground" command and expects the text "false", the answer for a
 * process without a GUI application.
 */
#include "platform/foreground.h"
#include "ipcpeerclient.h"

#include <QTest>

class TestForeground : public QObject
{
    Q_OBJECT

private slots:
    void isNeverForegroundWithoutAGuiApplication();
};

void TestForeground::isNeverForegroundWithoutAGuiApplication()
{
    QCOMPARE(ipcpeer::run({QStringLiteral("foreground")}), QStringLiteral("false"));
}

QTEST_GUILESS_MAIN(TestForeground)
#include "tst_foreground.moc"
