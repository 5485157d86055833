#pragma once
// The printed job log: A4 portrait with 6.35 mm margins; on every page a
// header with the title (Arial 10 bold) and the date of printing at the
// right above a rule, the lines in Arial 8 flowing over as many pages as
// they need, and a footer with a rule and "Seite #" at the right.
#include <QDate>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class QPrinter;

// A text of the report that the window's language script may set, found by
// its name like any component of the window.
class TReportLabel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString text READ text WRITE setText)
public:
  TReportLabel(const QString& name, const QString& text, QObject* parent);
  QString text() const { return fText; }
  void setText(const QString& text) { fText = text; }

private:
  QString fText;
};

struct LogPrintResult {
  int pages = 0;          // pages painted (within the chosen range, one copy)
  bool cancelled = false; // the person cancelled while printing
  QString error;          // empty when printed
};

class TLogReport : public QObject {
  Q_OBJECT
public:
  explicit TLogReport(QObject* parent = nullptr);

  TReportLabel* ppLabel1 = nullptr; // the title, "Log Norvik Backup"

  // A4 portrait, margins of 6.35 mm on every side, job name "Log". Called
  // before the print dialog, which may still change them.
  static void setupPrinter(QPrinter& printer);

  // How many body lines fit on one page of this printer (lines that need no
  // wrapping).
  int linesPerPage(QPrinter& printer) const;

  // Prints the lines, honouring the printer's page range and copies.
  // progress (page, pages) is asked before each page; false cancels.
  LogPrintResult print(QPrinter& printer, const QStringList& lines, const QDate& date,
                       const std::function<bool(int page, int pages)>& progress = {}) const;
};
