// The tray window on a real X desktop: Xvfb with Debian's trayer as the
// tray host. The icon is embedded, a right click (xdotool) opens the menu
// with the expected captions, and after the tray host restarts the icon is
// back and answers again. A screenshot of the open menu is kept in the build
// tree (tray-menu.png beside this test) for a person to look at.
#include <QtTest>

#include <QAction>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "config/datamodule.h"
#include "engine/bkuphandler.h"
#include "gui/backupwindow.h"

namespace {

QString gSkipReason; // why there is no desktop to test on
QString gDisplay;
pid_t gXvfb = 0;
pid_t gTrayer = 0;

pid_t spawn(const QList<QByteArray>& argv, int keepFd = -1) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  if (keepFd < 0) {
    const int devnull = ::open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    dup2(devnull, 2);
  }
  std::vector<char*> args;
  for (const QByteArray& a : argv) args.push_back(const_cast<char*>(a.constData()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  _exit(127);
}

void stop(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  pid = 0;
}

pid_t startTrayer() {
  return spawn({"trayer", "--edge", "top", "--align", "left", "--widthtype", "request", "--height", "32",
                "--SetDockType", "true", "--expand", "true"});
}

// Xvfb on a free display number, then the tray host on it. Runs before the
// application exists, so Qt connects to this display.
void startDesktop() {
  if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) {
    gSkipReason = QStringLiteral("Xvfb is not installed (scripts/setup-deps.sh installs it)");
    return;
  }
  for (const char* tool : {"trayer", "xdotool"})
    if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
      qFatal("%s is missing beside Xvfb; scripts/setup-deps.sh installs it", tool);
  int fds[2];
  if (pipe(fds) != 0) qFatal("pipe failed");
  gXvfb = spawn({"Xvfb", "-displayfd", QByteArray::number(fds[1]), "-nolisten", "tcp", "-screen", "0",
                 "800x600x24"},
                fds[1]);
  ::close(fds[1]);
  QByteArray number;
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(fds[0]);
  if (number.isEmpty()) qFatal("Xvfb did not start");
  gDisplay = QStringLiteral(":") + QString::fromLatin1(number);
  qputenv("DISPLAY", gDisplay.toLatin1());
  qputenv("QT_QPA_PLATFORM", "xcb");
  gTrayer = startTrayer();
}

// The widget through which Qt shows the icon in an XEmbed tray.
QWidget* trayIconWidget() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (qstrcmp(w->metaObject()->className(), "QSystemTrayIconSys") == 0 && w->isVisible() &&
        w->width() > 0)
      return w;
  return nullptr;
}

bool xdotool(const QStringList& args) {
  QProcess p;
  p.start(QStringLiteral("xdotool"), args);
  // Our own event loop must keep running while xdotool works.
  return QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, 20000) && p.exitCode() == 0;
}

QStringList visibleCaptions(const QMenu* menu) {
  QStringList out;
  for (QAction* a : menu->actions()) out << (a->isSeparator() ? QStringLiteral("-") : a->text());
  return out;
}

} // namespace

class TestTrayDesktop : public QObject {
  Q_OBJECT

  // Right-clicks the icon and waits for the menu.
  void openMenuByRightClick(Tf_backup& w) {
    QWidget* icon = nullptr;
    QPoint centre;
    // On a loaded machine the tray may still be placing the icon when the
    // first click comes: a click that opened nothing is tried again.
    for (int attempt = 0; attempt < 3 && !w.pm_backup->isVisible(); ++attempt) {
      QVERIFY(QTest::qWaitFor([&] { return (icon = trayIconWidget()) != nullptr; }, 20000));
      centre = icon->mapToGlobal(icon->rect().center());
      QVERIFY(xdotool({"mousemove", "--sync", QString::number(centre.x()), QString::number(centre.y())}));
      QVERIFY(xdotool({"click", "3"}));
      // A menu that did not open is tried again; the check after the loop judges.
      (void)QTest::qWaitFor([&] { return w.pm_backup->isVisible(); }, 10000);
    }
    QVERIFY(w.pm_backup->isVisible());
    // Opened where the pointer is.
    QVERIFY2(w.pm_backup->geometry().adjusted(-2, -2, 2, 2).contains(centre) ||
                 (w.pm_backup->geometry().center() - centre).manhattanLength() < 400,
             "the menu opened far from the icon");
  }

private slots:
  void initTestCase() {
    if (!gSkipReason.isEmpty()) QSKIP(qPrintable(gSkipReason));
    dm_data = new Tdm_data;
    dm_data->startServer = false;
  }
  void cleanupTestCase() {
    delete dm_data;
    dm_data = nullptr;
  }

  void iconMenuAndTrayRestart() {
    QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), 20000);
    Tf_backup w({}, QStringList());
    QVERIFY(w.iconShown());

    openMenuByRightClick(w);
    QCOMPARE(visibleCaptions(w.pm_backup),
             (QStringList{"B&ackup", "Backup ohne Limbo-Transaktionen", "&Restore", "DB neu erzeugen",
                          "&Externe Sicherung", "Sweep", "-", "DB - Dienst beenden", "DB - Dienst starten",
                          "DB - Dienst neu starten", "-", "&Log", "Backups bereinigen", "E&igenschaften", "-",
                          "I&nfo", "-", "Deaktivieren", "&Beenden"}));
    QTest::qWait(200); // let the menu paint before the picture is taken
    const QString shot = QCoreApplication::applicationDirPath() + QStringLiteral("/tray-menu.png");
    QVERIFY(QGuiApplication::primaryScreen()->grabWindow(0).save(shot));
    w.pm_backup->close();
    QTRY_VERIFY(!w.pm_backup->isVisible());

    // The tray host goes away and comes back: the icon returns by itself.
    stop(gTrayer);
    QTRY_VERIFY_WITH_TIMEOUT(!QSystemTrayIcon::isSystemTrayAvailable(), 20000);
    gTrayer = startTrayer();
    QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(w.iconShown(), 20000);
    QCOMPARE(w.imageIndex(), 0);
    openMenuByRightClick(w);
    w.pm_backup->close();
  }

  // Started while the desktop has no tray host yet: the program runs on
  // without an icon, and the icon appears once a tray host does.
  void trayHostAppearsLater() {
    stop(gTrayer);
    QTRY_VERIFY_WITH_TIMEOUT(!QSystemTrayIcon::isSystemTrayAvailable(), 20000);
    Tf_backup w({}, QStringList());
    QVERIFY(!w.iconShown());
    QVERIFY(w.backupHandler()->isTimerEnabled());
    gTrayer = startTrayer();
    QTRY_VERIFY_WITH_TIMEOUT(w.iconShown(), 20000);
    openMenuByRightClick(w);
    w.pm_backup->close();
  }
};

int main(int argc, char** argv) {
  startDesktop();
  int rc = 0;
  {
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    TestTrayDesktop t;
    QTEST_SET_MAIN_SOURCE_PATH
    rc = QTest::qExec(&t, argc, argv);
  }
  stop(gTrayer);
  stop(gXvfb);
  return rc;
}

#include "tst_traydesktop.moc"
