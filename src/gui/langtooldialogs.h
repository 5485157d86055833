#pragma once
// The questions and boxes of the translators' tools (the template export
// and the script editor), as replaceable functions: the real ones show
// modal dialogs; tests put recorders in their place.
#include <QString>

#include <functional>
#include <optional>

class QWidget;

struct LangToolDialogs {
  std::function<void(const QString& text)> message;      // plain box, OK
  std::function<void(const QString& text)> information;  // information box, OK
  std::function<void(const QString& text)> error;        // error box, OK
  std::function<bool(const QString& text)> confirm;      // confirmation, Yes/No
  // An input box; nothing when cancelled.
  std::function<std::optional<QString>(const QString& caption, const QString& prompt)> askText;
  // File dialogs proposing a name; nothing when cancelled. The save dialog
  // asks before replacing a file.
  std::function<std::optional<QString>(const QString& proposed)> dlg_open;
  std::function<std::optional<QString>(const QString& proposed)> dlg_save;

  // Modal dialogs over parent (none: standing alone).
  static LangToolDialogs real(QWidget* parent);
};
