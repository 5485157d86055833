// The test suite never writes the real user's settings store (where the
// program remembers its configuration path): what the tests typically do --
// load configurations in the test process, run the program's commands and
// start a resident copy, each with the environment that every test program
// has -- leaves it exactly as it was, and lands in the test's own store.
#include <QtTest>

#include "config/datamodule.h"
#include "config/rememberedpath.h"
#include "testenv.h"

namespace {

// Every file under `dir` with its bytes and modification time.
QMap<QString, QByteArray> snapshot(const QString& dir) {
  QMap<QString, QByteArray> files;
  QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    files.insert(path, testenv::readFile(path) + '\n' +
                           QFileInfo(path).lastModified().toString(Qt::ISODateWithMs).toUtf8());
  }
  return files;
}

} // namespace

class TstSettingsGuard : public QObject {
  Q_OBJECT

  QTemporaryDir fTree;

  // The inherited environment, as a test passes it on when it names no
  // store of its own (no desktop).
  QProcessEnvironment inherited() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(QString::fromLatin1(v));
    return env;
  }

  int runInherited(const QString& exe, const QStringList& args, const QByteArray& input = {}) {
    QProcess p;
    p.setProcessEnvironment(inherited());
    p.start(exe, args);
    if (!p.waitForStarted()) return -1;
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(60000)) {
      p.kill();
      p.waitForFinished();
      return -1;
    }
    return p.exitCode();
  }

private slots:
  void typicalTestStepsLeaveTheRealStore() {
    QVERIFY(fTree.isValid());
    const QString real = testenv::realConfigHome() + "/norvik_backup";
    QVERIFY(!testenv::realConfigHome().isEmpty());
    QVERIFY2(qEnvironmentVariable("XDG_CONFIG_HOME") != testenv::realConfigHome(),
             "the test program runs on the real settings store");
    const QMap<QString, QByteArray> before = snapshot(real);

    const QString exe = testenv::copyApp(fTree.path(), "norvik_guard_test");
    QVERIFY(!exe.isEmpty());
    const QString ini = fTree.filePath("conf/site.ini");
    const quint16 port = testenv::freeLocalPort();
    QVERIFY(port != 0);
    QVERIFY(testenv::writeFile(ini, QStringLiteral("[DB]\ndbServer=127.0.0.1\n[DEFAULT]\nsendMail=0\n"
                                                   "sendSupportRequest=0\n[USB]\nport=%1\nstartServer=1\n")
                                        .arg(port)
                                        .toUtf8()));

    // In the test process.
    {
      Tdm_data dm;
      dm.DataModuleCreate();
      QVERIFY2(dm.loadIni(ini), qPrintable(dm.lastError()));
    }
    // The program's commands and a resident copy.
    QCOMPARE(runInherited(exe, {"--ini", ini, "--set-mail-password"}, "pw\n"), 0);
    QCOMPARE(runInherited(exe, {"--ini", ini, "--set-db-login", "--no-check"}, "u\np\n"), 0);
    runInherited(exe, {"--ini", ini, "--status"});
    runInherited(exe, {"--ini", ini, "--backup-once"});
    QProcess app;
    app.setProcessEnvironment(inherited());
    app.start(exe, {"--ini", ini});
    QVERIFY(app.waitForStarted());
    auto stop = qScopeGuard([&] {
      app.kill();
      app.waitForFinished();
    });
    // It answers once it has read (and remembered) its configuration.
    QByteArray reply;
    QVERIFY(testenv::quitCommandServer(port, &reply));

    QCOMPARE(snapshot(real), before);
    // It all happened, in the test program's own store.
    QCOMPARE(readRememberedIniPath(), ini);
    QCOMPARE(QSettings(testenv::isolatedConfigHome() + "/norvik_backup/norvik_backup.conf", QSettings::IniFormat)
                 .value("Data/inifile")
                 .toString(),
             ini);
  }
};

QTEST_GUILESS_MAIN(TstSettingsGuard)
#include "tst_settingsguard.moc"
