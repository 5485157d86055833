// Archive names: the base each database's archives go by (unique in its
// folder, whatever the other databases are called), and the names of a
// set's further cabinets, which no archive name can take.
#include <QtTest>

#include "engine/archivenames.h"

class TstArchiveNames : public QObject {
  Q_OBJECT

private slots:
  void baseOf_data() {
    QTest::addColumn<QStringList>("databases");
    QTest::addColumn<QStringList>("bases");
    QTest::newRow("alone") << QStringList{"/db/MAIN.FDB"} << QStringList{"MAIN"};
    QTest::newRow("no extension") << QStringList{"/db/MAIN", "/db/.hidden"} << QStringList{"MAIN", ".hidden"};
    QTest::newRow("distinct stems keep them")
        << QStringList{"/db/MANDANT.FDB", "/db/MANDANT.002.FDB"} << QStringList{"MANDANT", "MANDANT.002"};
    QTest::newRow("same stem, one folder")
        << QStringList{"/db/MAIN.FDB", "/db/MAIN.GDB", "/db/OTHER.FDB"} << QStringList{"MAIN.FDB", "MAIN.GDB", "OTHER"};
    QTest::newRow("without regard to case")
        << QStringList{"/db/MAIN.FDB", "/db/main.gdb"} << QStringList{"MAIN.FDB", "main.gdb"};
    QTest::newRow("Windows paths, one folder however written")
        << QStringList{"D:\\DB\\MAIN.FDB", "d:/db/MAIN.GDB"} << QStringList{"MAIN.FDB", "MAIN.GDB"};
    QTest::newRow("other folders") << QStringList{"/a/MAIN.FDB", "/b/MAIN.GDB"} << QStringList{"MAIN", "MAIN"};
    // MAIN.FDB.X keeps its own base MAIN.FDB; the whole name of MAIN.FDB
    // then takes the next free one.
    QTest::newRow("whole name taken by a third")
        << QStringList{"/db/MAIN.FDB", "/db/MAIN.GDB", "/db/MAIN.FDB.X"}
        << QStringList{"MAIN.FDB~2", "MAIN.GDB", "MAIN.FDB"};
    QTest::newRow("listed twice is one database")
        << QStringList{"/db/MAIN.FDB", "/db/MAIN.FDB"} << QStringList{"MAIN", "MAIN"};
  }
  void baseOf() {
    QFETCH(QStringList, databases);
    QFETCH(QStringList, bases);
    QStringList got;
    for (const QString& db : databases) got << archivenames::baseOf(db, databases);
    QCOMPARE(got, bases);
    // Those whose base is not their stem are announced, once each.
    int renamed = 0;
    for (int i = 0; i < databases.size(); ++i)
      if (got.at(i) != archivenames::stemOf(databases.at(i)) && databases.indexOf(databases.at(i)) == i) ++renamed;
    QCOMPARE(archivenames::renamedIn(databases).size(), renamed);
  }

  // A further cabinet's name is never that of an archive ("_" after the
  // hour); both its forms are known back, and nothing else is taken for one.
  void furtherCabinets() {
    const QString first = QStringLiteral("2026121310_MANDANT.cab");
    QCOMPARE(archivenames::furtherCabinetName(first, 1), first);
    QCOMPARE(archivenames::furtherCabinetName(first, 2), QStringLiteral("2026121310-002_MANDANT.cab"));
    QCOMPARE(archivenames::legacyFurtherCabinetName(first, 12), QStringLiteral("2026121310_MANDANT.012.cab"));
    QCOMPARE(archivenames::furtherCabinetName("A.cab", 3), QStringLiteral("A.003.cab"));
    QCOMPARE(archivenames::furtherIndexOf("2026121310-017_MANDANT.cab", first), 17);
    QString head;
    QCOMPARE(archivenames::furtherCabinetOf("2026121310-003_MANDANT.cab.gpg", &head), 3);
    QCOMPARE(head, QStringLiteral("2026121310_MANDANT.cab.gpg"));
    QCOMPARE(archivenames::furtherCabinetOf(first), 0);
    QCOMPARE(archivenames::furtherIndexOf("2026121310_MANDANT.003.cab", first), 3);
    for (const char* other : {"2026121310_MANDANT.cab", "2026121311-002_MANDANT.cab", "2026121310-002_MANDANT2.cab",
                              "2026121310-001_MANDANT.cab", "2026121310-0x2_MANDANT.cab", "2026121310_MANDANT.02.cab"})
      QCOMPARE(archivenames::furtherIndexOf(other, first), 0);
    // The archive of every database of the folder differs from every further
    // cabinet of every other one.
    const QStringList dbs{"/db/MANDANT.FDB", "/db/MANDANT.002.FDB", "/db/2026121310-002_MANDANT.FDB"};
    for (const QString& a : dbs)
      for (const QString& b : dbs)
        for (int k = 2; k <= 4; ++k)
          QVERIFY(QStringLiteral("2026121310_") + archivenames::baseOf(a, dbs) + ".cab" !=
                  archivenames::furtherCabinetName(QStringLiteral("2026121310_") + archivenames::baseOf(b, dbs) + ".cab", k));
  }
};

QTEST_GUILESS_MAIN(TstArchiveNames)
#include "tst_archivenames.moc"
