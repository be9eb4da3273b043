#include "controllerfixture.h"
#include "peerprocess.h"
#include "testenvironment.h"

#include <QtTest>

// The check role (the one process that counts usage) across real host processes.
class TestCheckRole : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void roleMovesWhenTheHolderGoes_data();
    void roleMovesWhenTheHolderGoes();

private:
    TestEnvironment m_environment{QStringLiteral("tst_checkrole")};
};

void TestCheckRole::initTestCase()
{
    // A short use timer, so that the take-over happens quickly.
    controllerfixture::writeSettings({{QStringLiteral("checkUseTimerInterval"), 50}});
}

void TestCheckRole::roleMovesWhenTheHolderGoes_data()
{
    QTest::addColumn<bool>("killed");
    QTest::newRow("holder sends the exit query") << false;
    QTest::newRow("holder killed with SIGKILL") << true;
}

void TestCheckRole::roleMovesWhenTheHolderGoes()
{
    QFETCH(bool, killed);
    PeerProcess first(QStringLiteral(KPIVRA_COREPEER), {QStringLiteral("controller")});
    QCOMPARE(first.nextLine(), QStringLiteral("role 1"));
    PeerProcess second(QStringLiteral(KPIVRA_COREPEER), {QStringLiteral("controller")});
    QCOMPARE(second.nextLine(), QStringLiteral("role 0"));
    PeerProcess third(QStringLiteral(KPIVRA_COREPEER), {QStringLiteral("controller")});
    QCOMPARE(third.nextLine(), QStringLiteral("role 0"));

    if (killed) {
        first.kill();
    } else {
        first.process().write("exit\n");
        QVERIFY(first.waitForLine(QStringLiteral("exited")));
    }

    // Exactly one of the others takes the role at its next use tick.
    QTRY_VERIFY_WITH_TIMEOUT(second.process().canReadLine() || third.process().canReadLine(), 10000);
    PeerProcess &taker = second.process().canReadLine() ? second : third;
    PeerProcess &other = &taker == &second ? third : second;
    QCOMPARE(taker.nextLine(), QStringLiteral("role 1"));
    QCOMPARE(other.nextLine(500), QString());
}

QTEST_GUILESS_MAIN(TestCheckRole)
#include "tst_checkrole.moc"
