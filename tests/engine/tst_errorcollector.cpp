// The collector of error lines keeps the newest lines when nobody empties it.
#include <QtTest>

#include "engine/errorcollector.h"

class TestErrorCollector : public QObject {
  Q_OBJECT

private slots:
  void keepsTheNewestLines() {
    ErrorCollector c;
    const qsizetype extra = 5;
    for (qsizetype i = 0; i < ErrorCollector::kMaxLines + extra; ++i) c.append(QString::number(i));
    const QStringList lines = c.takeAll();
    QCOMPARE(lines.size(), ErrorCollector::kMaxLines);
    QCOMPARE(lines.first(), QString::number(extra));
    QCOMPARE(lines.last(), QString::number(ErrorCollector::kMaxLines + extra - 1));
    QVERIFY(c.isEmpty());
  }
};

QTEST_GUILESS_MAIN(TestErrorCollector)
#include "tst_errorcollector.moc"
