#pragma once
// Everything the engine asks of a person goes through this interface. The GUI
// implements it with modal dialogs on its own thread; a headless variant
// answers without anybody (and never blocks an unattended job).
#include <QDate>
#include <QString>
#include <optional>

struct DateRange {
  QDate from;
  QDate to;
};

class UserPrompts {
public:
  virtual ~UserPrompts() = default;
  virtual void warning(const QString& text) = 0;     // modal warning, OK
  virtual void error(const QString& text) = 0;       // modal error, OK
  virtual bool confirm(const QString& text) = 0;     // Yes/No
  virtual std::optional<QString> pickFolder() = 0;
  virtual std::optional<DateRange> pickDateRange() = 0;
  // An input box with a caption, a prompt and a prefilled value: the text
  // as the person left it, nothing when cancelled. Nobody at the screen:
  // nothing.
  virtual std::optional<QString> askText(const QString& caption, const QString& prompt,
                                         const QString& value) {
    (void)caption, (void)prompt, (void)value;
    return std::nullopt;
  }
  // A file name to save under, `proposed` offered; an existing file is only
  // chosen after the person agreed to replace it. Nobody at the screen:
  // nothing.
  virtual std::optional<QString> pickSaveFile(const QString& proposed) {
    (void)proposed;
    return std::nullopt;
  }
};
