/*
 * Prints a job log on A4 portrait pages. setupPrinter fixes the page, and print wraps the lines to
 * the body width, cuts them into pages of a fixed line count, and for each page draws the frame
 * (title left, date right, header rule, footer rule, page number) and then the body lines.
 * Geometry turns the millimetre layout into the printer's device pixels, and linesPerPage uses the
 * same measure so its count matches print. A progress callback can cancel, and the result carries
 * the pages printed, cancellation and any error.
 */
#include "gui/logreport.h"

#include <QFont>
#include <QFontMetricsF>
#include <QLocale>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPrinter>
#include <QTextLayout>

#include "engine/joblog.h"

namespace {

// The layout in millimetres, measured from the top left of the printable
// area (inside the margins).
constexpr double kMargin = 6.35;
constexpr double kLeft = 7.1;           // title, rules and body
constexpr double kWidth = 181.2;        // rules and body
constexpr double kTitleTop = 2.9;
constexpr double kHeaderRule = 10.1;
constexpr double kHeaderHeight = 13.2;
constexpr double kFooterHeight = 7.9;
constexpr double kFooterTextGap = 1.0;  // page number below the footer rule
constexpr double kRuleWeightPt = 0.75;

QFont arial(double points, bool bold = false) {
  QFont f(QStringLiteral("Arial"));
  f.setPointSizeF(points);
  f.setBold(bold);
  f.setStyleHint(QFont::SansSerif);
  return f;
}

// Page geometry in device pixels of one printer.
struct Geometry {
  double dpi;
  double pageHeight;
  double left, width, right;
  double bodyTop, bodyBottom;

  // All positions are relative to the printable area. Example: at 600 dpi the body starts at 13.2
  // × 600 / 25.4 ≈ 311.8 px.
  explicit Geometry(QPrinter& printer) {
    dpi = printer.resolution();
    pageHeight = printer.pageLayout().paintRectPixels(int(dpi)).height();
    left = mm(kLeft);
    width = mm(kWidth);
    right = left + width;
    bodyTop = mm(kHeaderHeight);
    bodyBottom = pageHeight - mm(kFooterHeight);
  }
  double mm(double v) const { return v * dpi / 25.4; }
  double pt(double v) const { return v * dpi / 72.0; }
};

// The lines as they go onto paper: a line wider than the body breaks at a
// word boundary, and a word wider than the body breaks inside, so nothing
// runs off the page.
QStringList wrapLines(const QStringList& lines, const QFont& font, QPaintDevice* device, double width) {
  QStringList out;
  out.reserve(lines.size());
  const QFontMetricsF fm(font, device);
  for (const QString& line : lines) {
    // A line that already fits is kept whole without a layout.
    if (fm.horizontalAdvance(line) <= width) {
      out.append(line);
      continue;
    }
    QTextLayout layout(line, font, device);
    QTextOption opt;
    // Breaks at word boundaries, and inside a word only when one word alone is wider than the
    // body.
    opt.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(opt);
    layout.beginLayout();
    for (QTextLine tl = layout.createLine(); tl.isValid(); tl = layout.createLine()) {
      tl.setLineWidth(width);
      out.append(line.mid(tl.textStart(), tl.textLength()));
    }
    layout.endLayout();
  }
  return out;
}

int bodyLinesPerPage(const Geometry& g, const QFontMetricsF& fm) {
  // At least one line per page, even when the body is shorter than one line spacing.
  return std::max(1, int((g.bodyBottom - g.bodyTop) / fm.lineSpacing()));
}

void paintFrame(QPainter& p, const Geometry& g, const QString& title, const QString& date, int page) {
  QPen rule(Qt::black);
  rule.setWidthF(g.pt(kRuleWeightPt));

  const QFont titleFont = arial(10, true);
  const QFont dateFont = arial(10);
  const double titleTop = g.mm(kTitleTop);
  p.setPen(Qt::black);
  p.setFont(titleFont);
  p.drawText(QRectF(g.left, titleTop, g.width, g.mm(kHeaderRule) - titleTop), Qt::AlignLeft | Qt::AlignTop,
             title);
  p.setFont(dateFont);
  p.drawText(QRectF(g.left, titleTop, g.width, g.mm(kHeaderRule) - titleTop), Qt::AlignRight | Qt::AlignTop,
             date);
  p.setPen(rule);
  p.drawLine(QPointF(g.left, g.mm(kHeaderRule)), QPointF(g.right, g.mm(kHeaderRule)));

  // The footer rule sits on the body's bottom edge, and the page number is drawn just below it.
  p.drawLine(QPointF(g.left, g.bodyBottom), QPointF(g.right, g.bodyBottom));
  p.setPen(Qt::black);
  p.setFont(arial(8));
  const double numberTop = g.bodyBottom + g.mm(kFooterTextGap);
  p.drawText(QRectF(g.left, numberTop, g.width, g.pageHeight - numberTop), Qt::AlignRight | Qt::AlignTop,
             QStringLiteral("Seite #").replace(QLatin1Char('#'), QString::number(page)));
}

} // namespace

TReportLabel::TReportLabel(const QString& name, const QString& text, QObject* parent)
    : QObject(parent), fText(text) {
  setObjectName(name);
}

TLogReport::TLogReport(QObject* parent) : QObject(parent) {
  setObjectName(QStringLiteral("rep_log"));
  // The report title is read from this label at print time.
  ppLabel1 = new TReportLabel(QStringLiteral("ppLabel1"), QStringLiteral("Log Norvik Backup"), this);
}

void TLogReport::setupPrinter(QPrinter& printer) {
  printer.setDocName(QStringLiteral("Log"));
  // Not full-page, so painter coordinates start inside the margins, as Geometry assumes.
  printer.setFullPage(false);
  printer.setPageSize(QPageSize(QPageSize::A4));
  printer.setPageOrientation(QPageLayout::Portrait);
  printer.setPageMargins(QMarginsF(kMargin, kMargin, kMargin, kMargin), QPageLayout::Millimeter);
}

int TLogReport::linesPerPage(QPrinter& printer) const {
  const Geometry g(printer);
  // Same geometry and body font as print, so the count matches the printed pages.
  return bodyLinesPerPage(g, QFontMetricsF(arial(8), &printer));
}

LogPrintResult TLogReport::print(QPrinter& printer, const QStringList& lines, const QDate& date,
                                 const std::function<bool(int, int)>& progress) const {
  LogPrintResult result;
  const Geometry g(printer);
  const QFont body = arial(8);
  const QFontMetricsF fm(body, &printer);
  const QStringList printed = wrapLines(lines, body, &printer, g.width);
  const int perPage = bodyLinesPerPage(g, fm);
  // An empty log still gives one page with its header and footer.
  const int pages = std::max<int>(1, int((printed.size() + perPage - 1) / perPage));

  int first = 1, last = pages;
  // A range counts only with a from-page; a to-page of 0 means to the end. Example with 5 pages:
  // 4–9 prints 4–5, while 7–9 gives first 7 > last 5 and an error.
  if (printer.printRange() == QPrinter::PageRange && printer.fromPage() > 0) {
    first = std::max(1, printer.fromPage());
    last = std::min(pages, printer.toPage() > 0 ? printer.toPage() : pages);
  }
  if (first > last) {
    result.error = QStringLiteral("The log has %1 page(s); nothing is in the chosen range.").arg(pages);
    return result;
  }
  // When the printer makes copies itself, the pages go out once; otherwise they are repeated
  // copyCount times.
  const int copies = printer.supportsMultipleCopies() ? 1 : std::max(1, printer.copyCount());
  const QString title = ppLabel1->text();
  const QString when = QLocale::system().toString(date, logDateFormat(QLocale::system()));

  QPainter p;
  if (!p.begin(&printer)) {
    result.error = QStringLiteral("The printer could not be started.");
    return result;
  }
  bool firstSheet = true;
  for (int copy = 0; copy < copies; ++copy) {
    for (int page = first; page <= last; ++page) {
      // Asked before each page with its number and the total; false aborts the job.
      if (progress && !progress(page, pages)) {
        printer.abort();
        result.cancelled = true;
        return result;
      }
      // A new sheet comes before every page except the very first, including between copies.
      if (!firstSheet && !printer.newPage()) {
        p.end();
        result.error = QStringLiteral("The printer did not take page %1.").arg(page);
        return result;
      }
      firstSheet = false;
      paintFrame(p, g, title, when, page);
      p.setPen(Qt::black);
      p.setFont(body);
      const qsizetype from = qsizetype(page - 1) * perPage;
      const qsizetype to = std::min<qsizetype>(printed.size(), from + perPage);
      // The first baseline lies one ascent below the body's top, so the first line's tops touch
      // the body edge.
      double baseline = g.bodyTop + fm.ascent();
      for (qsizetype i = from; i < to; ++i, baseline += fm.lineSpacing())
        p.drawText(QPointF(g.left, baseline), printed.at(i));
      // Counted on the first copy only, so pages holds the distinct pages printed.
      if (copy == 0) ++result.pages;
    }
  }
  if (!p.end()) result.error = QStringLiteral("The printer could not finish the job.");
  return result;
}
