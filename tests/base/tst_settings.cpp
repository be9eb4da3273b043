/*
 * Checks how stored registry values reach the one shared KPivraSettings object. A test fills the
 * key with writeKey, calls readFromRegistry and compares the fields; two of the settings are seen
 * through KPivraSession::enableVerify and LogStream::logEnabled instead. Stored values count only
 * if "magic" holds the access code. The shared object outlives each test, so cleanup has to put it
 * back.
 */
#include "base/kpivrasession.h"
#include "base/kpivrasettings.h"
#include "base/logstream.h"
#include "buildsettings.h"
#include "platform/registry.h"
#include "testenvironment.h"

#include <QtTest>

namespace {

const QString rightCode = QLatin1String(buildsettings::accessCode);

void writeKey(const QVariantMap &values)
{
    const auto key = platform::openRegistryKey(KPivraSettings::registryKeyPath(), platform::RegistryAccess::Write);
    // On failure this returns from the helper only; the calling test goes on, already marked as
    // failed.
    QVERIFY(key);
    // Old values go first, so the key holds just what this call passes.
    // laterReadStartsFromEarlierValues needs that to make maxMessageSize disappear from the key.
    key->clear();
    for (auto it = values.begin(); it != values.end(); ++it)
        key->setValue(it.key(), it.value());
    key->sync();
}

} // namespace

class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void read_data();
    void read();
    void laterReadStartsFromEarlierValues();

private:
    TestEnvironment m_environment{QStringLiteral("tst_settings")};
    // Copied while the test object is built, before any test has read the registry.
    const KPivraSettings m_defaults = KPivraSettings::current();
};

void TestSettings::cleanup()
{
    QDir(m_environment.registryRoot()).removeRecursively();
    // A read keeps the values it finds no replacement for. Without this reset, the interval 1000
    // from "access code matches" would still be there in the next row, which expects 300000.
    KPivraSettings::current() = m_defaults;
    LogStream::setLogEnabled(false);
}

void TestSettings::read_data()
{
    QTest::addColumn<QVariantMap>("stored");
    QTest::addColumn<int>("checkUseTimerInterval");
    QTest::addColumn<int>("maxMessageSize");
    QTest::addColumn<bool>("verifyOn");
    QTest::addColumn<bool>("dialogTranslucent");
    QTest::addColumn<QString>("regTipsUrl");
    QTest::addColumn<bool>("logOn");

    const QString defaultUrl = KPivraSettings::defaultPageUrl();
    // An empty map makes read() skip writeKey, so here the key itself is missing, not just its
    // values.
    QTest::newRow("no key") << QVariantMap() << 300000 << 128 << true << true << defaultUrl << false;
    QTest::newRow("no access code")
        << QVariantMap{{QStringLiteral("maxMessageSize"), 5}, {QStringLiteral("needLog"), true}}
        << 300000 << 128 << true << true << defaultUrl << false;
    QTest::newRow("wrong access code")
        << QVariantMap{{QStringLiteral("magic"), QStringLiteral("b27e0a49d3c2")}, {QStringLiteral("maxMessageSize"), 5}}
        << 300000 << 128 << true << true << defaultUrl << false;
    QTest::newRow("access code in upper case")
        << QVariantMap{{QStringLiteral("magic"), rightCode.toUpper()}, {QStringLiteral("needLog"), true}}
        << 300000 << 128 << true << true << defaultUrl << false;
    // Numbers and flags are stored both as text ("1000", "false") and as typed values (7, true),
    // and both forms must be understood.
    QTest::newRow("access code matches")
        << QVariantMap{{QStringLiteral("magic"), rightCode},
                       {QStringLiteral("checkUseTimerInterval"), QStringLiteral("1000")},
                       {QStringLiteral("maxMessageSize"), 7},
                       {QStringLiteral("dialogTranslucent"), QStringLiteral("false")},
                       {QStringLiteral("regTipsUrl"), QStringLiteral("http://127.0.0.1:1/p.html")},
                       {QStringLiteral("needLog"), true}}
        << 1000 << 7 << true << false << QStringLiteral("http://127.0.0.1:1/p.html") << true;
    // The unreadable text replaces the default 128 with 0; it does not count as a missing value.
    QTest::newRow("a text that is no number gives 0")
        << QVariantMap{{QStringLiteral("magic"), rightCode}, {QStringLiteral("maxMessageSize"), QStringLiteral("many")}}
        << 300000 << 0 << true << true << defaultUrl << false;
    // A stored 2 switches verification off, whereas the rows without enableVerify expect it on.
    QTest::newRow("enableVerify 2")
        << QVariantMap{{QStringLiteral("magic"), rightCode}, {QStringLiteral("enableVerify"), 2}}
        << 300000 << 128 << false << true << defaultUrl << false;
}

void TestSettings::read()
{
    QFETCH(QVariantMap, stored);
    if (!stored.isEmpty())
        writeKey(stored);

    // Listed after writeKey, so only the read itself can cause a difference. path() gives the
    // parent of the registry root, so creating the root would be noticed too.
    const QStringList filesBefore = everythingUnder(QFileInfo(m_environment.registryRoot()).path());

    KPivraSettings &settings = KPivraSettings::current();
    settings.readFromRegistry();

    // Reading creates no key, file or directory, whatever was missing.
    QCOMPARE(everythingUnder(QFileInfo(m_environment.registryRoot()).path()), filesBefore);
    QTEST(settings.checkUseTimerInterval, "checkUseTimerInterval");
    QTEST(settings.maxMessageSize, "maxMessageSize");
    QTEST(KPivraSession::enableVerify(), "verifyOn");
    QTEST(settings.dialogTranslucent, "dialogTranslucent");
    QTEST(settings.regTipsUrl, "regTipsUrl");
    QTEST(LogStream::logEnabled(), "logOn");
}

void TestSettings::laterReadStartsFromEarlierValues()
{
    writeKey({{QStringLiteral("magic"), rightCode}, {QStringLiteral("maxMessageSize"), 9}});
    KPivraSettings &settings = KPivraSettings::current();
    settings.readFromRegistry();
    QCOMPARE(settings.maxMessageSize, 9);

    // The code is right but maxMessageSize is gone, so the 9 of the earlier read stays and does
    // not fall back to 128.
    writeKey({{QStringLiteral("magic"), rightCode}});
    settings.readFromRegistry();
    QCOMPARE(settings.maxMessageSize, 9);

    // With a wrong code the stored 3 is ignored and the 9 stays once more.
    writeKey({{QStringLiteral("magic"), QStringLiteral("wrong")}, {QStringLiteral("maxMessageSize"), 3}});
    settings.readFromRegistry();
    QCOMPARE(settings.maxMessageSize, 9);
}

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
