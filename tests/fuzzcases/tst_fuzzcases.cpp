// Inputs that the fuzz targets found faults with. Each case states the
// property the fuzzer checked, on the input it failed with.
#include <QtTest>

#include "config/inifile.h"

class TstFuzzCases : public QObject {
  Q_OBJECT

private slots:
  // The INI file: what was read is what a save writes and a reload reads.
  // A file read as UTF-16 may hold a surrogate half without its partner,
  // which UTF-8 cannot carry: in a value it must survive the save (as an
  // escape); in a name it becomes U+FFFD already on reading, so that the
  // names before and after a save agree.
  void iniReadSaveRead_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    const QChar high(char16_t(0xD800)), low(char16_t(0xDC00));
    QTest::newRow("lone high half in a value (fuzz crash-cb5198)")
        << QByteArray::fromBase64("//5bAFMAXQAKAGsAPQAA2AoA") << "S" << "k" << QString(high);
    QTest::newRow("lone low half after a backslash, quoted")
        << QByteArray("\xFF\xFE[\0S\0]\0\n\0k\0=\0\"\0\\\0\0\xDC\"\0\n\0", 22) << "S" << "k"
        << QString(u'\\') + low;
    QTest::newRow("lone half in a key name")
        << QByteArray("\xFF\xFE[\0S\0]\0\n\0k\0\0\xD8=\0v\0\n\0", 20) << "S"
        << QString(u'k') + QChar(QChar::ReplacementCharacter) << "v";
  }
  void iniReadSaveRead() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    IniFile read{QString()};
    read.setBytes(bytes);
    QCOMPARE(read.readSection(section), QStringList{key});
    QCOMPARE(read.readString(section, key, "<none>"), value);
    IniFile again{QString()};
    again.setBytes(read.toBytes());
    QCOMPARE(again.readSection(section), QStringList{key});
    QCOMPARE(again.readString(section, key, "<none>"), value);
  }
};

QTEST_GUILESS_MAIN(TstFuzzCases)
#include "tst_fuzzcases.moc"
