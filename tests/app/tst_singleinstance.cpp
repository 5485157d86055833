// One running copy per machine, proved with real processes: copies of the
// built program in temporary folders, each with its own settings store so
// that a normal start can be seen (it remembers its configuration path).
#include <QtTest>

#include "platform/singleinstance.h"
#include "testenv.h"

class TstSingleInstance : public QObject {
  Q_OBJECT

  QTemporaryDir fDir;
  QList<QProcess*> fRunning;
  int fStores = 0;

  QString newStore() { return QStringLiteral("store-%1").arg(++fStores); }

  // Starts the first copy and waits until it runs normally.
  QProcess* startFirstCopy() {
    const QString store = newStore();
    QProcess* p = startCopy(copyProgram("a", "norvik_backup"), store);
    if (!startedNormally(rememberedFile(store))) return nullptr;
    return p;
  }

  // Copies the program to <tmp>/<folder>/<name>.
  QString copyProgram(const QString& folder, const QString& name) {
    const QString dir = fDir.filePath(folder);
    QDir().mkpath(dir);
    const QString target = dir + "/" + name;
    if (!QFile::exists(target)) QFile::copy(testenv::appPath(), target);
    return target;
  }

  // Headless environment with a settings store of its own.
  QProcessEnvironment envWithStore(const QString& store) {
    return testenv::desktopFreeEnvironment(fDir.filePath(store));
  }

  QString rememberedFile(const QString& store) {
    return fDir.filePath(store + "/norvik_backup/norvik_backup.conf");
  }

  QProcess* startCopy(const QString& program, const QString& store, const QStringList& args = {}) {
    auto* p = new QProcess;
    p->setProcessEnvironment(envWithStore(store));
    p->start(program, args);
    fRunning << p;
    return p;
  }

  void stopAll() {
    for (QProcess* p : fRunning) {
      if (p->state() != QProcess::NotRunning) {
        p->kill();
        p->waitForFinished(10000);
      }
      delete p;
    }
    fRunning.clear();
  }

  // Waits until the program has started normally: it has stored its path.
  static bool startedNormally(const QString& confFile) {
    return QTest::qWaitFor([&] { return QFile::exists(confFile); }, 20000);
  }

private slots:
  void initTestCase() {
    QVERIFY2(QFile::exists(testenv::appPath()), "NORVIK_APP does not name the built program");
    if (countProcesses(kExeName) != 0) QSKIP("a copy of norvik_backup is already running on this machine");
    // The configuration that the copies in "a" and "c" find beside their
    // folders (a start without one fails).
    QVERIFY(testenv::writeFile(fDir.filePath("data/norvik_backup.ini"), "[DB]\ndbServer=localhost\n"));
  }
  void cleanup() { stopAll(); }

  void countsByExecutableName() {
    QProcess* p = startFirstCopy();
    QVERIFY(p);
    QCOMPARE(p->state(), QProcess::Running);
    QCOMPARE(countProcesses("norvik_backup"), 1);
    QCOMPARE(countProcesses("NORVIK_BACKUP"), 1); // without regard to case
    QCOMPARE(countProcesses("norvik"), 0);
    // It remembers the default path beside its own folder.
    QSettings remembered(rememberedFile(QStringLiteral("store-%1").arg(fStores)), QSettings::IniFormat);
    QCOMPARE(remembered.value("Data/inifile").toString(), fDir.filePath("a") + "/../data/norvik_backup.ini");

    // A copy under another name starts although one copy runs: it never
    // counts itself.
    const QString renamed = copyProgram("c", "other_name");
    const QString store = newStore();
    QProcess* q = startCopy(renamed, store);
    QVERIFY(startedNormally(rememberedFile(store)));
    QCOMPARE(q->state(), QProcess::Running);
    QCOMPARE(countProcesses("norvik_backup"), 1);
    QCOMPARE(countProcesses("other_name"), 1);
  }

  // A second copy named norvik_backup, in another folder, ends at once and
  // creates nothing; only the silent switch keeps it quiet (and ends it
  // with 0). Without a desktop, or on a platform nobody sees (offscreen),
  // the notice goes to standard error instead of a box that would wait for
  // ever, and the start fails with 3, as --backup-once beside another copy.
  // A word the program does not know is a usage error before anything else.
  void secondCopyEnds_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("platform"); // QT_QPA_PLATFORM; empty: none
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("err");      // what standard error says
    // Without a configured language in English (standard error is read by
    // administrators); "@lang=xx" stands for --ini FILE of a configuration
    // with language=xx.
    const QString running = QStringLiteral("Norvik Backup is already running.");
    QTest::newRow("-s") << QStringList{"-s"} << "" << 0 << "";
    QTest::newRow("/s") << QStringList{"/s"} << "" << 0 << "";
    QTest::newRow("-S") << QStringList{"-S"} << "" << 0 << "";
    QTest::newRow("/S among others") << QStringList{"-b", "/S"} << "" << 0 << "";
    QTest::newRow("no switch") << QStringList{} << "" << 3 << running;
    QTest::newRow("offscreen") << QStringList{} << "offscreen" << 3 << running;
    QTest::newRow("configured german") << QStringList{"@lang=german"} << "" << 3
                                       << QString::fromUtf8("Norvik Backup läuft bereits.");
    QTest::newRow("configured french") << QStringList{"@lang=french"} << "offscreen" << 3
                                       << QString::fromUtf8("Norvik Backup est déjà en cours d'exécution.");
    QTest::newRow("configured english") << QStringList{"@lang=english"} << "" << 3 << running;
    QTest::newRow("configured italian") << QStringList{"@lang=italian"} << "" << 3
                                        << QString::fromUtf8("Norvik Backup è già in esecuzione.");
    QTest::newRow("configured czech") << QStringList{"@lang=czech"} << "offscreen" << 3
                                      << QString::fromUtf8("Norvik Backup již běží.");
    QTest::newRow("offscreen, silent") << QStringList{"-s"} << "offscreen" << 0 << "";
    QTest::newRow("longer word") << QStringList{"-sx"} << "" << 2 << "norvik_backup: unknown option";
    QTest::newRow("no prefix") << QStringList{"s"} << "" << 2 << "norvik_backup: unknown option";
  }
  void secondCopyEnds() {
    QFETCH(QStringList, args);
    QFETCH(QString, platform);
    QFETCH(int, exitCode);
    QFETCH(QString, err);
    QProcess* first = startFirstCopy();
    QVERIFY(first);
    for (qsizetype i = 0; i < args.size(); ++i) {
      if (!args[i].startsWith("@lang=")) continue;
      const QString ini = fDir.filePath("lang.ini");
      QVERIFY(testenv::writeFile(ini, "[DEFAULT]\nlanguage=" + args[i].mid(6).toUtf8() + "\n"));
      args[i] = ini;
      args.insert(i, "--ini");
      break;
    }

    const QString second = copyProgram("b/bin", "norvik_backup");
    const QString store = newStore();
    QProcessEnvironment env = envWithStore(store);
    if (!platform.isEmpty()) env.insert("QT_QPA_PLATFORM", platform);
    auto* p = new QProcess;
    fRunning << p;
    p->setProcessEnvironment(env);
    p->start(second, args);
    QVERIFY(p->waitForFinished(20000));
    QCOMPARE(p->exitStatus(), QProcess::NormalExit);
    QCOMPARE(p->exitCode(), exitCode);
    const QString out = QString::fromUtf8(p->readAllStandardError());
    if (err.isEmpty()) QCOMPARE(out, QString());
    else QVERIFY2(out.contains(err), qPrintable(out));
    QVERIFY(!QFileInfo::exists(fDir.filePath(store)));
    QVERIFY(!QFileInfo::exists(fDir.filePath("b/data")));
    // The first copy is undisturbed.
    QCOMPARE(first->state(), QProcess::Running);
    QCOMPARE(countProcesses("norvik_backup"), 1);
  }

  // On a desktop the second start shows an information box; OK ends it.
  void secondCopyOnADesktopShowsTheBox() {
    if (QStandardPaths::findExecutable("Xvfb").isEmpty() || QStandardPaths::findExecutable("xdotool").isEmpty())
      QSKIP("Xvfb and xdotool are needed (scripts/setup-deps.sh installs them)");
    QProcess xvfb;
    xvfb.start("Xvfb", {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "640x480x24"});
    QVERIFY(xvfb.waitForStarted());
    QVERIFY(QTest::qWaitFor([&] { return xvfb.canReadLine(); }, 20000));
    const QString display = ":" + QString::fromLatin1(xvfb.readLine()).trimmed();
    auto stopX = qScopeGuard([&] {
      xvfb.terminate();
      xvfb.waitForFinished(10000);
    });

    QVERIFY(startFirstCopy());
    QProcessEnvironment env = envWithStore(newStore());
    env.insert("DISPLAY", display);
    QProcess second;
    second.setProcessEnvironment(env);
    second.start(copyProgram("b/bin", "norvik_backup"), {});
    QVERIFY(second.waitForStarted());

    QProcess find;
    find.setProcessEnvironment(env);
    find.start("xdotool", {"search", "--sync", "--onlyvisible", "--name", "Norvik Backup"});
    QVERIFY(find.waitForFinished(30000));
    const QString window = QString::fromLatin1(find.readAllStandardOutput()).split('\n').value(0).trimmed();
    QVERIFY2(!window.isEmpty(), "no window titled Norvik Backup appeared");
    QCOMPARE(second.state(), QProcess::Running); // it waits for the user

    QProcess key;
    key.setProcessEnvironment(env);
    key.start("xdotool", {"windowfocus", "--sync", window, "key", "--clearmodifiers", "Return"});
    QVERIFY(key.waitForFinished(20000));
    QVERIFY(second.waitForFinished(20000));
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(countProcesses("norvik_backup"), 1);
  }

  void silentSwitch_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("expected");
    QTest::newRow("-s") << QStringList{"-s"} << true;
    QTest::newRow("/S") << QStringList{"/S"} << true;
    QTest::newRow("--s") << QStringList{"--s"} << false;
    QTest::newRow("-silent") << QStringList{"-silent"} << false;
    QTest::newRow("none") << QStringList{} << false;
    QTest::newRow("later argument") << QStringList{"-b", "-s"} << true;
  }
  void silentSwitch() {
    QFETCH(QStringList, args);
    QFETCH(bool, expected);
    QCOMPARE(hasSilentSwitch(args), expected);
  }
};

QTEST_GUILESS_MAIN(TstSingleInstance)
#include "tst_singleinstance.moc"
