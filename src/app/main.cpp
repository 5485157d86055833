// Program entry: one running copy per machine, then the data module and the
// engine, then the event loop until the program is told to quit.
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>

#include <cstdio>
#include <memory>
#include <utility>

#include "app/cli.h"
#include "config/datamodule.h"
#include "config/inifile.h"
#include "gui/backupwindow.h"
#include "lang/konstanten.h"
#include "platform/hangupsignal.h"
#include "platform/singleinstance.h"
#include "platform/termsignals.h"

namespace {

const QString kTitle = QStringLiteral("Norvik Backup");

// A desktop (or an explicitly chosen Qt platform) to show windows on. Without
// one the program runs headless: a GUI application would abort at start.
bool haveDisplay() {
  return qEnvironmentVariableIsSet("QT_QPA_PLATFORM") || qEnvironmentVariableIsSet("DISPLAY") ||
         qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
}

void printLine(const QString& text) {
  const QByteArray line = text.toUtf8() + '\n';
  std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
  std::fflush(stderr);
}

// Platforms whose windows nobody sees: a message box there would wait for
// ever.
bool platformNobodySees(const QString& name) {
  return name == u"offscreen" || name == u"minimal" || name == u"minimalegl";
}

// "Norvik Backup is already running." in the configured language; without
// one in German in the box, in English on standard error.
QString alreadyRunning(const QString& iniPath, cli::Fallback fallback) {
  return getMessageTextIn(QStringLiteral("MSG_ALREADY_RUNNING"),
                          cli::languageFor(cli::configuredLanguage(iniPath), fallback));
}

// A second start: tells the user (unless silenced) and ends; it neither
// creates anything nor contacts the running copy. On a desktop the box is
// the answer (exit 0); without one the start failed, as --backup-once
// refused beside another copy, so a service manager sees it.
int refuseSecondCopy(int argc, char** argv, const QStringList& args, const QString& iniPath) {
  if (hasSilentSwitch(args)) return 0;
  if (haveDisplay()) {
    QApplication app(argc, argv);
    if (!platformNobodySees(QGuiApplication::platformName())) {
      QApplication::setApplicationDisplayName(kTitle);
      QMessageBox::information(nullptr, kTitle, alreadyRunning(iniPath, cli::Fallback::Windows), QMessageBox::Ok);
      return 0;
    }
  }
  printLine(alreadyRunning(iniPath, cli::Fallback::Commands));
  return cli::kOtherCopyRuns;
}

// Why the configuration just loaded cannot be used for a run: no such file
// (`missing`), or a file that cannot be read. Empty when it can.
QString unusableConfiguration(const Tdm_data& dm, bool* missing) {
  *missing = false;
  const QString path = dm.defaultIni ? dm.defaultIni->fileName() : Tdm_data::defaultIniPath();
  if (!QFileInfo::exists(path)) {
    *missing = true;
    return QStringLiteral("no configuration file %1").arg(QFileInfo(path).absoluteFilePath());
  }
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly))
    return QStringLiteral("cannot read the configuration %1: %2").arg(QFileInfo(path).absoluteFilePath(),
                                                                      f.errorString());
  return {};
}

} // namespace

int main(int argc, char** argv) {
  QStringList args;
  for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);

  // Administration commands (and a command line that cannot be used) run
  // before the single-instance rule, without a window, and end here.
  const cli::Options options = cli::parseArguments(args);
  if (options.command != cli::Command::None || !options.error.isEmpty())
    return cli::runCommand(options, argc, argv);

  // Our own process is normally the one match.
  if (countProcesses(kExeName) >= 2) return refuseSecondCopy(argc, argv, args, options.iniPath);

  // The tray window is a widget even where nobody sees it: without a display
  // it runs on Qt's offscreen platform, finds no tray and works headless.
  if (!haveDisplay()) qputenv("QT_QPA_PLATFORM", "offscreen");
  auto app = std::make_unique<QApplication>(argc, argv);
  app->setQuitOnLastWindowClosed(false); // there is no main window
  QApplication::setApplicationDisplayName(kTitle);
  QCoreApplication::setApplicationName(kTitle);
  QCoreApplication::setApplicationVersion(QStringLiteral(NORVIK_VERSION_STRING));

  // A reload (systemctl reload, kill -HUP, the administration commands)
  // reads the configuration file again. Caught from here on, so that an
  // early one does not end the program; it is acted on once the event loop
  // runs, when the tray window exists.
  Tf_backup* tray = nullptr;
  installHangupHandler(app.get(), [&tray] {
    if (tray) tray->reloadConfiguration();
  });

  // The data module first: it reads the configuration and the language.
  dm_data = new Tdm_data(app.get());
  // --ini FILE: that file instead of the remembered one (and remembered).
  if (options.iniPath.isEmpty()) dm_data->DataModuleCreate();
  else cli::loadConfiguration(*dm_data, options.iniPath, cli::Remember::Yes, cli::Fallback::Windows);
  // Running on without a configuration would back nothing up while the
  // service looks healthy: the start fails instead. On a desktop a missing
  // file is the first start, which the settings dialog completes.
  bool missing = false;
  if (const QString why = unusableConfiguration(*dm_data, &missing); !why.isEmpty()) {
    const bool desktop = !platformNobodySees(QGuiApplication::platformName());
    if (!(missing && desktop)) {
      printLine(QStringLiteral("norvik_backup: ") + why + QStringLiteral("; not started"));
      if (desktop) QMessageBox::critical(nullptr, kTitle, why);
      delete dm_data;
      dm_data = nullptr;
      return cli::kUsage;
    }
  }

  // The tray window: icon and menu, the engine with its minute timer, the
  // command-line switches and the command server.
  tray = new Tf_backup(nullptr, cli::parseArguments(QCoreApplication::arguments().mid(1)).rest);

  installQuitOnTermSignals(); // a service stop leaves through the normal exit
  const int rc = app->exec();
  delete std::exchange(tray, nullptr); // lets a running job finish before the data module goes
  delete dm_data;
  dm_data = nullptr;
  return rc;
}
