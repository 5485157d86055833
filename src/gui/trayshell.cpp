#include "gui/trayshell.h"

#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cstdio>

#include "engine/servicemanager.h"
#include "gui/langmsgdlg.h"

namespace {
// How often a missing or restarted tray host is looked for. Qt re-embeds an
// icon whose tray host restarts on its own; this catches a host that was not
// there when the icon was first added.
constexpr int kTrayWatchMs = 2000;

bool platformCanShowTray() {
  const QString p = QGuiApplication::platformName();
  return qobject_cast<QApplication*>(QCoreApplication::instance()) && p != QLatin1String("offscreen") &&
         p != QLatin1String("minimal");
}
} // namespace

struct DesktopTrayShell::Private {
  QSystemTrayIcon* tray = nullptr;
  QTimer* watch = nullptr;
  QMenu* menu = nullptr;
  bool wanted = false;     // the window wants the icon shown
  bool hostSeen = false;   // a tray host was there at the last look
};

DesktopTrayShell::DesktopTrayShell() : d(new Private) {
  if (!platformCanShowTray()) return;
  d->tray = new QSystemTrayIcon;
  d->hostSeen = QSystemTrayIcon::isSystemTrayAvailable();
  d->watch = new QTimer;
  d->watch->setInterval(kTrayWatchMs);
  QObject::connect(d->watch, &QTimer::timeout, [this] {
    const bool now = QSystemTrayIcon::isSystemTrayAvailable();
    const bool appeared = now && !d->hostSeen;
    d->hostSeen = now;
    if (appeared && d->wanted && trayRestarted) trayRestarted();
  });
  d->watch->start();
}

DesktopTrayShell::~DesktopTrayShell() {
  delete d->watch;
  delete d->tray;
  delete d;
}

bool DesktopTrayShell::trayAvailable() { return d->tray && QSystemTrayIcon::isSystemTrayAvailable(); }

void DesktopTrayShell::addIcon(const QIcon& icon, const QString& tip) {
  d->wanted = true;
  if (!d->tray) return;
  d->tray->setIcon(icon);
  d->tray->setToolTip(tip);
  d->tray->setContextMenu(d->menu);
  d->tray->hide(); // a fresh add, also after a host restart
  d->tray->show();
}

void DesktopTrayShell::modifyIcon(const QIcon& icon, const QString& tip) {
  if (!d->tray) return;
  d->tray->setIcon(icon);
  d->tray->setToolTip(tip);
}

void DesktopTrayShell::removeIcon() {
  d->wanted = false;
  if (d->tray) d->tray->hide();
}

void DesktopTrayShell::setMenu(QMenu* menu) {
  d->menu = menu;
  if (d->tray) d->tray->setContextMenu(menu);
}

bool DesktopTrayShell::confirm(const QString& text) {
  if (!platformCanShowTray()) return false; // nobody could answer
  return messageDlg(nullptr, text, TMsgDlgType::mtConfirmation, QMessageBox::Yes | QMessageBox::No) ==
         QMessageBox::Yes;
}

void DesktopTrayShell::information(const QString& text) {
  if (!platformCanShowTray()) return printLine(text);
  messageDlg(nullptr, text, TMsgDlgType::mtInformation, QMessageBox::Ok);
}

void DesktopTrayShell::warning(const QString& text) {
  if (!platformCanShowTray()) return printLine(text);
  messageDlg(nullptr, text, TMsgDlgType::mtWarning, QMessageBox::Ok);
}

void DesktopTrayShell::printLine(const QString& text) {
  const QByteArray line = text.toLocal8Bit() + '\n';
  std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
  std::fflush(stderr);
}

void DesktopTrayShell::stopService(const QString& name) {
  TServiceManager sm;
  if (!sm.Connect()) return;
  if (sm.OpenServiceConnection(name) && sm.ServiceRunning()) sm.RequestStopService();
  sm.Disconnect();
}

void DesktopTrayShell::quitApplication() { QCoreApplication::quit(); }
