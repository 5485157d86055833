#pragma once
// What the tray window needs of the desktop and of the process around it:
// the notification-area icon with its menu, three kinds of message box,
// the service stop at quit and the end of the program. The program uses
// DesktopTrayShell; tests hand in their own to watch the window's logic.
#include <QIcon>
#include <QString>
#include <functional>

class QMenu;

class TrayShell {
public:
  virtual ~TrayShell() = default;

  // --- the notification area ---
  // True when a tray host (a system tray) is there to show the icon.
  virtual bool trayAvailable() = 0;
  // Add shows the icon with its picture, tip and menu (a right click opens
  // the menu at the cursor; other clicks do nothing). Modify changes a shown
  // icon. Remove takes it away.
  virtual void addIcon(const QIcon& icon, const QString& tip) = 0;
  virtual void modifyIcon(const QIcon& icon, const QString& tip) = 0;
  virtual void removeIcon() = 0;
  virtual void setMenu(QMenu* menu) = 0;
  // Called when a tray host has (re)appeared, e.g. after the desktop's panel
  // restarted; the window then adds its icon again.
  std::function<void()> trayRestarted;

  // --- messages, modal, with the catalogue's button texts ---
  virtual bool confirm(const QString& text) = 0;  // Yes / No
  virtual void information(const QString& text) = 0;
  virtual void warning(const QString& text) = 0;
  // One line on standard error (headless notices).
  virtual void printLine(const QString& text) = 0;

  // --- quitting ---
  // Asks a system service to stop if it runs, without waiting for it to end
  // (it may be this program's own service); every failure is silent. Called
  // on the engine thread, never on the GUI thread: the service manager may
  // take its time to answer.
  virtual void stopService(const QString& name) = 0;
  virtual void quitApplication() = 0;
};

// The real desktop: QSystemTrayIcon, the program's message boxes, the
// service manager and the application's event loop. Without a tray host
// (or without a display) the icon calls do nothing and messages go to
// standard error; a tray host that appears later is noticed.
class DesktopTrayShell : public TrayShell {
public:
  DesktopTrayShell();
  ~DesktopTrayShell() override;

  bool trayAvailable() override;
  void addIcon(const QIcon& icon, const QString& tip) override;
  void modifyIcon(const QIcon& icon, const QString& tip) override;
  void removeIcon() override;
  void setMenu(QMenu* menu) override;

  bool confirm(const QString& text) override;
  void information(const QString& text) override;
  void warning(const QString& text) override;
  void printLine(const QString& text) override;

  void stopService(const QString& name) override;
  void quitApplication() override;

private:
  struct Private;
  Private* d;
};
