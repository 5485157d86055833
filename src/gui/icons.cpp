/*
 * Draws the backup cabinet pictures at any size from a 16-pixel design. Each picture is a grey
 * cabinet with two drawers, and lowerDrawer tints the lower drawer for some indexes. Deactivated
 * gets a full red cross, Clearing a small cross at the corner, and Service a red frame. icon
 * builds one QIcon per index from five sizes and keeps it for later calls.
 */
#include "gui/icons.h"

#include <QPainter>
#include <QPen>

#include <algorithm>

namespace {

const QColor kOutline(0x4a, 0x4a, 0x4a);
const QColor kBody(0x9c, 0x9c, 0x9c);
const QColor kFront(0xc6, 0xc6, 0xc6);
const QColor kHandle(0x3a, 0x3a, 0x3a);
const QColor kRed(0xe0, 0x10, 0x10);

// The lower drawer's colour per picture; invalid: the plain grey front.
QColor lowerDrawer(int index) {
  switch (index) {
  case TBackupImages::Backup: return QColor(0xff, 0xff, 0xff);
  case TBackupImages::TestRestore: return QColor(0xff, 0xd8, 0x00);
  case TBackupImages::Compression: return QColor(0x2c, 0xb8, 0x2c);
  case TBackupImages::ExternalCopy: return QColor(0x2a, 0x6a, 0xe8);
  case TBackupImages::Unused: return QColor(0xf4, 0xe8, 0xbc);
  case TBackupImages::Sweep: return QColor(0xff, 0x8c, 0xc8);
  default: return QColor();
  }
}

// A filled rectangle on whole pixels, left/top/right/bottom inclusive.
void fill(QPainter& p, int l, int t, int r, int b, const QColor& c) {
  // The two corners are inclusive. An inverted box draws nothing, which can happen when insets
  // meet.
  if (r >= l && b >= t) p.fillRect(QRect(QPoint(l, t), QPoint(r, b)), c);
}

// One drawer front with its handle, inside the given pixel box.
void drawer(QPainter& p, int l, int t, int r, int b, const QColor& front, int unit) {
  fill(p, l, t, r, b, kOutline);
  fill(p, l + 1, t + 1, r - 1, b - 1, front);
  // The handle is a third of the drawer's width, at least 2, centred, and one design pixel high.
  // For example, for l=5, r=10: w=2, hl=(16/2)-1=7, so it covers x 7..8.
  const int w = std::max(2, (r - l + 1) / 3);
  const int hl = (l + r + 1) / 2 - w / 2;
  const int ht = (t + b) / 2;
  fill(p, hl, ht, hl + w - 1, ht + std::max(1, unit) - 1, kHandle);
}

} // namespace

TBackupImages::TBackupImages(QObject* parent) : QObject(parent) { setObjectName(QStringLiteral("il_backup")); }

QPixmap TBackupImages::pixmap(int index, int size) {
  // An out-of-range index, or a size below 8, gives a null pixmap.
  if (index < 0 || index >= kCount || size < 8) return {};
  QPixmap pm(size, size);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing, false);

  // The design pixel is 1 at 16 and 24, 2 at 32 and 3 at 48. At 16 the body is x 3..12 and y
  // 1..14, mid is 7, and the drawers are y 3..6 and 8..12, with x 5..10.
  const int u = std::max(1, size / 16); // one "pixel" of the 16-pixel design
  // The cabinet body, centred, a little narrower than high.
  const int left = size * 3 / 16;
  const int right = size - 1 - size * 3 / 16;
  const int top = std::max(0, size / 16);
  const int bottom = size - 1 - std::max(0, size / 16);
  fill(p, left, top, right, bottom, kOutline);
  fill(p, left + u, top + u, right - u, bottom - u, kBody);

  // Two drawers, split at the middle, each inset by one design pixel.
  const int mid = (top + bottom) / 2;
  const int dl = left + u + u, dr = right - u - u;
  const QColor low = lowerDrawer(index);
  drawer(p, dl, top + u + u, dr, mid - u, kFront, u);
  // Any index without its own colour gets the same grey front as the upper drawer.
  drawer(p, dl, mid + u, dr, bottom - u - u, low.isValid() ? low : kFront, u);

  p.setRenderHint(QPainter::Antialiasing, true);
  const int stroke = std::max(2, size / 8);
  if (index == Deactivated) {
    p.setPen(QPen(kRed, stroke, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(stroke, stroke), QPointF(size - stroke, size - stroke));
    p.drawLine(QPointF(size - stroke, stroke), QPointF(stroke, size - stroke));
  } else if (index == Clearing) {
    // Bottom right, over the cabinet's corner.
    const qreal c = size * 6.0 / 16.0;
    const qreal x0 = size - c - 0.5, y0 = size - c - 0.5;
    p.setPen(QPen(kRed, std::max(2, size / 10), Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(x0, y0), QPointF(size - 1.5, size - 1.5));
    p.drawLine(QPointF(size - 1.5, y0), QPointF(x0, size - 1.5));
  } else if (index == Service) {
    // Antialiasing is off again so the frame lands on whole pixels. Each side is a tenth of the
    // size wide, at least 1.
    p.setRenderHint(QPainter::Antialiasing, false);
    const int w = std::max(1, size / 10);
    fill(p, 0, 0, size - 1, w - 1, kRed);
    fill(p, 0, size - w, size - 1, size - 1, kRed);
    fill(p, 0, 0, w - 1, size - 1, kRed);
    fill(p, size - w, 0, size - 1, size - 1, kRed);
  }
  return pm;
}

QIcon TBackupImages::icon(int index) const {
  if (index < 0 || index >= kCount) return {};
  // A null entry means the icon has not been built yet; it is built on the first request and kept.
  if (fIcons[index].isNull()) {
    QIcon icon;
    // Several sizes let Qt pick the closest pixmap for each place the icon is shown.
    for (int size : {16, 22, 24, 32, 48}) icon.addPixmap(pixmap(index, size));
    fIcons[index] = icon;
  }
  return fIcons[index];
}
