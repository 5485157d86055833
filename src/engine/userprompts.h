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
};
