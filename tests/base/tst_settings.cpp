/*
 * Checks how KPivraSettings::readFromRegistry turns stored registry values into the settings of
 * the process. A case writes a key, or none, has it read, and compares the shared object behind
 * KPivraSettings::current() and the switches seen through KPivraSession and LogStream. The rows
 * expect stored values to count only beside a "magic" entry that equals the build's access code.
 * The settings outlive a case, so cleanup has to undo the key, the settings and the log switch.
 */
#include "base/kpivrasession.h"
#include "base/kpivrasettings.h"
#include "base/logstream.h"
#include "buildsettings.h"
#include "host/hostlog.h"
#include "platform/registry.h"
#include "testenvironment.h"

#include <QtTest>

namespace {

// Taken from the build's own settings, so the rows follow a change there. The upper-case row needs
// at least one lower-case letter in it, else its text would match too.
const QString rightCode = QLatin1String(buildsettings::accessCode);

void writeKey(const QVariantMap &values)
{
    const auto key = platform::openRegistryKey(KPivraSettings::registryKeyPath(), platform::RegistryAccess::Write);
    QVERIFY(key);
    // Entries of an earlier call must go: laterReadStartsFromEarlierValues writes a second key
    // without maxMessageSize and relies on the old 9 being absent from it.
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
    void weakeningSwitches_data();
    void weakeningSwitches();

private:
    // Declared before m_defaults and so built first: the defaults are copied once the environment
    // stands, and before a test has read a key.
    TestEnvironment m_environment{QStringLiteral("tst_settings")};
    const KPivraSettings m_defaults = KPivraSettings::current();
};

void TestSettings::cleanup()
{
    QDir(m_environment.registryRoot()).removeRecursively();
    // A read keeps the present value of whatever the key does not give. Without this, the 1000 of
    // the "access code matches" row would stand where the next row expects 300000.
    KPivraSettings::current() = m_defaults;
    // The log switch is reached through LogStream, not the copy restored above; the row with
    // needLog beside the right code turns it on.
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
    // Texts are converted to the type of the setting: "1000" gives 1000 and "false" gives false.
    // verifyOn stays true because the row stores nothing for it.
    QTest::newRow("access code matches")
        << QVariantMap{{QStringLiteral("magic"), rightCode},
                       {QStringLiteral("checkUseTimerInterval"), QStringLiteral("1000")},
                       {QStringLiteral("maxMessageSize"), 7},
                       {QStringLiteral("dialogTranslucent"), QStringLiteral("false")},
                       {QStringLiteral("regTipsUrl"), QStringLiteral("http://127.0.0.1:1/p.html")},
                       {QStringLiteral("needLog"), true}}
        << 1000 << 7 << true << false << QStringLiteral("http://127.0.0.1:1/p.html") << true;
    QTest::newRow("a text that is no number gives 0")
        << QVariantMap{{QStringLiteral("magic"), rightCode}, {QStringLiteral("maxMessageSize"), QStringLiteral("many")}}
        << 300000 << 0 << true << true << defaultUrl << false;
}

void TestSettings::read()
{
    QFETCH(QVariantMap, stored);
    // The "no key" row writes nothing, so that the read meets a missing key and not an empty one.
    if (!stored.isEmpty())
        writeKey(stored);

    // Listed from the parent directory, so that creating the registry root itself would show too,
    // and after writeKey, whose files are not the read's doing.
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

// Three reads with no cleanup between them: the first sets 9, the second finds no maxMessageSize
// and keeps 9 instead of going back to the default 128, the third finds 3 beside a wrong code and
// ignores it.
void TestSettings::laterReadStartsFromEarlierValues()
{
    writeKey({{QStringLiteral("magic"), rightCode}, {QStringLiteral("maxMessageSize"), 9}});
    KPivraSettings &settings = KPivraSettings::current();
    settings.readFromRegistry();
    QCOMPARE(settings.maxMessageSize, 9);

    writeKey({{QStringLiteral("magic"), rightCode}});
    settings.readFromRegistry();
    QCOMPARE(settings.maxMessageSize, 9);

    writeKey({{QStringLiteral("magic"), QStringLiteral("wrong")}, {QStringLiteral("maxMessageSize"), 3}});
    settings.readFromRegistry();
    QCOMPARE(settings.maxMessageSize, 9);
}

// The settings that weaken a check: only an explicit value beside the access code weakens it;
// a value that is no switch keeps the check and is logged, whether or not logging is on.
void TestSettings::weakeningSwitches_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<bool>("accessCode");
    QTest::addColumn<bool>("weakened");
    QTest::addColumn<bool>("logged"); // a record names the value found

    const QString verify = QStringLiteral("enableVerify");
    const QString eval = QStringLiteral("allowPageEval");
    const QString offScreen = QStringLiteral("webviewosr_enable");
    // Checking is off only for an explicit off.
    QTest::newRow("enableVerify 0") << verify << QVariant(0) << true << true << false;
    QTest::newRow("enableVerify \"0\"") << verify << QVariant(QStringLiteral("0")) << true << true << false;
    QTest::newRow("enableVerify \"Off\"") << verify << QVariant(QStringLiteral("Off")) << true << true << false;
    QTest::newRow("enableVerify false") << verify << QVariant(false) << true << true << false;
    QTest::newRow("enableVerify 0 without the access code") << verify << QVariant(0) << false << false << false;
    QTest::newRow("enableVerify 1") << verify << QVariant(1) << true << false << false;
    QTest::newRow("enableVerify \"true\"") << verify << QVariant(QStringLiteral("true")) << true << false << false;
    // 2 is not read as a plain true: checking stays on as it does for 1, but the value is
    // reported.
    QTest::newRow("enableVerify 2") << verify << QVariant(2) << true << false << true;
    QTest::newRow("enableVerify -1") << verify << QVariant(-1) << true << false << true;
    QTest::newRow("enableVerify \"no\"") << verify << QVariant(QStringLiteral("no")) << true << false << true;
    QTest::newRow("enableVerify empty") << verify << QVariant(QString()) << true << false << true;
    // The blank counts: the text is not trimmed to "0", so it does not switch checking off.
    QTest::newRow("enableVerify \" 0\"") << verify << QVariant(QStringLiteral(" 0")) << true << false << true;
    // Eval and the off-screen browser are allowed only for an explicit on.
    QTest::newRow("allowPageEval true") << eval << QVariant(true) << true << true << false;
    QTest::newRow("allowPageEval \"1\"") << eval << QVariant(QStringLiteral("1")) << true << true << false;
    QTest::newRow("allowPageEval without the access code") << eval << QVariant(true) << false << false << false;
    QTest::newRow("allowPageEval \"yes\"") << eval << QVariant(QStringLiteral("yes")) << true << false << true;
    QTest::newRow("allowPageEval 2") << eval << QVariant(2) << true << false << true;
    QTest::newRow("allowPageEval \"false\"") << eval << QVariant(QStringLiteral("false")) << true << false << false;
    QTest::newRow("webviewosr_enable \"true\"") << offScreen << QVariant(QStringLiteral("true")) << true << true << false;
    QTest::newRow("webviewosr_enable without the access code") << offScreen << QVariant(true) << false << false << false;
    QTest::newRow("webviewosr_enable \"yes\"") << offScreen << QVariant(QStringLiteral("yes")) << true << false << true;
    QTest::newRow("webviewosr_enable 0") << offScreen << QVariant(0) << true << false << false;
}

void TestSettings::weakeningSwitches()
{
    QFETCH(QString, name);
    QFETCH(QVariant, stored);
    QFETCH(bool, accessCode);
    QFETCH(bool, weakened);
    QFETCH(bool, logged);

    QVariantMap values{{name, stored}};
    if (accessCode)
        values.insert(QStringLiteral("magic"), rightCode);
    writeKey(values);
    // Lies beside the registry root, not inside it, so cleanup does not remove it and the test
    // does so itself.
    const QString logFile = m_environment.registryRoot() + QStringLiteral("-host.log");
    HostLog::setLogFile(logFile);

    KPivraSettings &settings = KPivraSettings::current();
    settings.readFromRegistry();
    bool weak = false;
    // weak means that a check is loosened, so enableVerify is inverted and the other two are taken
    // as they are: a stored 0 beside the access code makes enableVerify() false and weak true.
    if (name == QLatin1String("enableVerify"))
        weak = !KPivraSession::enableVerify();
    else if (name == QLatin1String("allowPageEval"))
        weak = settings.allowPageEval;
    else
        weak = KPivraSettings::offScreenBrowserAllowed();
    // Reset before the comparisons, since a failed one returns at once and would leave this file
    // set for later rows.
    HostLog::setLogFile(QString());

    QCOMPARE(weak, weakened);
    QFile log(logFile);
    const QString lines = log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
    log.remove();
    // For the row enableVerify 2 the record ends in: enableVerify is "2", no switch: the check
    // stays on. The value appears as stored, blanks included.
    const QString record = QStringLiteral("KPivraSettings::readFromRegistry %1 is \"%2\", no switch: the check stays on")
                               .arg(name, stored.toString());
    QVERIFY2(lines.contains(record) == logged, qPrintable(lines));
}

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
