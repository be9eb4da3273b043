/*
 * Checks AES-CBC encryption to Base64 text and back: against one published vector, by round trips
 * with keys of 16, 24 and 32 bytes, and with inputs for which a call must return false. The rows
 * share a 16-byte key and an IV held at file level. QtTest runs a function once for each row that
 * its _data partner adds, so a new case needs a row and no new code.
 */
#include "host/hostaes.h"

#include <QRegularExpression>
#include <QtTest>

// The reference host's AES-CBC with Base64 text, which the pages' local value store relies on.
class TestHostAes : public QObject
{
    Q_OBJECT

private slots:
    void knownAnswer();
    void roundTrip_data();
    void roundTrip();
    void refused_data();
    void refused();
};

namespace {

const QByteArray key128 = QByteArray::fromHex("2b7e151628aed2a6abf7158809cf4f3c");
const QByteArray iv = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");

} // namespace

// The first block of the CBC-AES128 example of NIST SP 800-38A; a block of padding follows.
void TestHostAes::knownAnswer()
{
    QString text;
    QVERIFY(HostAes::aesEncryptCBCMode(key128, iv, QByteArray::fromHex("6bc1bee22e409f96e93d7e117393172a"), text));
    const QByteArray cipher = QByteArray::fromBase64(text.toLatin1());
    // Padding adds 1 to 16 bytes, so 16 plain bytes that already fill a block grow to 32.
    QCOMPARE(cipher.size(), 32);
    QCOMPARE(cipher.left(16).toHex(), QByteArray("7649abac8119b246cee98e9b12e9197d"));
}

void TestHostAes::roundTrip_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("plain");

    QTest::newRow("empty") << key128 << QByteArray();
    QTest::newRow("short of a block") << key128 << QByteArray(15, 'a');
    QTest::newRow("one block") << key128 << QByteArray(16, 'b');
    // The length is given because the constructor would otherwise stop at the zero byte and keep
    // just "a".
    QTest::newRow("zero bytes and UTF-8") << key128 << QByteArray("a\0b \xc3\xa9", 6);
    QTest::newRow("AES-192") << QByteArray(24, 'k') << QByteArray("text");
    QTest::newRow("AES-256") << QByteArray(32, 'k') << QByteArray("text");
}

void TestHostAes::roundTrip()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, plain);

    QString text;
    QVERIFY(HostAes::aesEncryptCBCMode(key, iv, plain, text));
    // At least one character is required, so even the empty plain text must yield its block of
    // padding.
    QVERIFY2(QRegularExpression(QStringLiteral("^[A-Za-z0-9+/]+=*$")).match(text).hasMatch(), qPrintable(text));
    // Starts filled so that a decryption which appends to the output, or leaves it alone for empty
    // text, fails the comparison.
    QByteArray decrypted("left over");
    QVERIFY(HostAes::aesDecryptCBCMode(key, iv, text, decrypted));
    QCOMPARE(decrypted, plain);
}

void TestHostAes::refused_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("iv");
    QTest::addColumn<QString>("cipherText"); // empty: encrypt "text" instead

    QString sample;
    QVERIFY(HostAes::aesEncryptCBCMode(key128, iv, QByteArrayLiteral("text"), sample));
    QTest::newRow("encrypt: key of 15 bytes") << QByteArray(15, 'k') << iv << QString();
    QTest::newRow("encrypt: IV of 8 bytes") << key128 << QByteArray(8, 'i') << QString();
    QTest::newRow("decrypt: not Base64") << key128 << iv << QStringLiteral("no*base64!");
    QTest::newRow("decrypt: empty text") << key128 << iv << QStringLiteral("");
    QTest::newRow("decrypt: not whole blocks") << key128 << iv << QString::fromLatin1(QByteArray(20, 'x').toBase64());
    // CBC has no integrity check, so the refusal has to come from bad padding. Key, IV and text
    // are fixed, which makes the outcome the same on each run.
    QTest::newRow("decrypt: another key") << QByteArray::fromHex("000102030405060708090a0b0c0d0e0f") << iv << sample;
    QTest::newRow("decrypt: key of 15 bytes") << QByteArray(15, 'k') << iv << sample;
}

void TestHostAes::refused()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, iv);
    QFETCH(QString, cipherText);

    // A null string selects encryption. The "empty text" row uses QStringLiteral(""), which is
    // empty but not null, and so still reaches decryption.
    if (cipherText.isNull()) {
        QString text;
        QVERIFY(!HostAes::aesEncryptCBCMode(key, iv, QByteArrayLiteral("text"), text));
        return;
    }
    QByteArray plain;
    QVERIFY(!HostAes::aesDecryptCBCMode(key, iv, cipherText, plain));
}

QTEST_GUILESS_MAIN(TestHostAes)
#include "tst_hostaes.moc"
