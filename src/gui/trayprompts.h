#pragma once
// The engine's questions answered by a person: each call from the engine
// thread shows its dialog on the GUI thread while the job waits. The GUI
// thread itself never waits for a job; at quit, shutdown() makes every
// waiting or later question return its "nobody answered" value at once, so
// a job that still runs can finish while the program ends.
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <functional>

#include "engine/userprompts.h"

class QWidget;

class TrayPrompts : public QObject, public UserPrompts {
  Q_OBJECT
public:
  explicit TrayPrompts(QObject* parent = nullptr);

  void warning(const QString& text) override;
  void error(const QString& text) override;
  bool confirm(const QString& text) override;
  std::optional<QString> pickFolder() override;
  std::optional<DateRange> pickDateRange() override;
  std::optional<QString> askText(const QString& caption, const QString& prompt, const QString& value) override;
  // "Datenbank (*.fdb; *.gdb)" files, default extension fdb; asks before
  // replacing an existing file.
  std::optional<QString> pickSaveFile(const QString& proposed) override;

  // The window the dialogs belong to (none: they stand alone).
  void setDialogParent(QWidget* parent) { fDialogParent = parent; }

  void shutdown() { fClosing = true; }
  bool isShutDown() const { return fClosing; }

private:
  // Runs ask on this object's thread and waits for its answer; fallback when
  // shut down or when the question could not be asked.
  template <typename R>
  R onGuiThread(std::function<R()> ask, R fallback);

  std::atomic_bool fClosing{false};
  QPointer<QWidget> fDialogParent;
};
