/*
 * Reads the fixed header of a cabinet, the reserve it skips and the names of its neighbours, and
 * follows those names within one folder. cabinetSetFrom walks forward from a first cabinet,
 * checking each link against the one before it. firstCabinetOf walks backward along the previous
 * names. Both stop after kMaxSetLength cabinets.
 */
#include "cab/cabset.h"

#include <QFile>
#include <QFileInfo>

#include "cab/cabformat.h"

namespace cab {

namespace {

// Little-endian: the bytes 0x34 0x12 give 0x1234.
quint16 get16(const char* p) {
  return quint16(quint8(p[0]) | (quint16(quint8(p[1])) << 8));
}

// One neighbour name: a plain file name in the same folder (a name with a
// folder in it could lead anywhere and is not taken).
bool readName(QFile& f, QString& out) {
  QByteArray name;
  for (;;) {
    char c;
    if (!f.getChar(&c)) return false;
    if (c == '\0') break;
    name += c;
    // At most 255 name bytes before the terminating zero; a 256th byte fails the read.
    if (name.size() > 255) return false;
  }
  out = QString::fromUtf8(name);
  return !out.contains(u'/') && !out.contains(u'\\') && out != QLatin1String("..");
}

// The disk name that follows each cabinet name goes through the same checks and is dropped.
bool skipName(QFile& f) {
  QString ignored;
  return readName(f, ignored);
}

constexpr int kMaxSetLength = 4096; // a loop of names never ends otherwise

} // namespace

std::optional<CabinetHeader> readCabinetHeader(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray head = f.read(kHeaderSize);
  if (head.size() != kHeaderSize || !head.startsWith("MSCF")) return std::nullopt;
  CabinetHeader h;
  h.flags = get16(head.constData() + 30);
  h.setId = get16(head.constData() + 32);
  h.index = get16(head.constData() + 34);
  // When reserve is present, four bytes follow the fixed header and the first 16 bits give the
  // header's reserve size. Only that reserve lies before the names, so only it is skipped.
  if (h.flags & kFlagReservePresent) {
    const QByteArray sizes = f.read(4);
    if (sizes.size() != 4) return std::nullopt;
    const quint16 headerReserve = get16(sizes.constData());
    if (!f.seek(f.pos() + headerReserve)) return std::nullopt;
  }
  if (h.flags & kFlagPrevCabinet) {
    // A flag whose name is empty counts as a broken header.
    if (!readName(f, h.prevCabinet) || !skipName(f) || h.prevCabinet.isEmpty()) return std::nullopt;
  }
  if (h.flags & kFlagNextCabinet) {
    if (!readName(f, h.nextCabinet) || !skipName(f) || h.nextCabinet.isEmpty()) return std::nullopt;
  }
  return h;
}

CabinetSet cabinetSetFrom(const QString& firstPath) {
  CabinetSet set;
  const QFileInfo first(firstPath);
  const QString dir = first.path() + u'/';
  std::optional<CabinetHeader> h = readCabinetHeader(firstPath);
  if (!first.isFile()) {
    set.problem = QStringLiteral("%1 is missing").arg(firstPath);
    return set;
  }
  set.names << first.fileName();
  if (!h) {
    // Not a cabinet at all: whole as far as sets go; the reader will judge it.
    set.complete = true;
    return set;
  }
  if (h->hasPrev()) {
    set.problem = QStringLiteral("%1 is not the first cabinet of its set").arg(firstPath);
    return set;
  }
  while (h->hasNext()) {
    const QString next = h->nextCabinet;
    const QString nextPath = dir + next;
    const std::optional<CabinetHeader> nh = readCabinetHeader(nextPath);
    if (!nh) {
      set.problem = QStringLiteral("%1 is missing or unreadable").arg(nextPath);
      return set;
    }
    // Names compare case-insensitively. The index wraps in 16 bits, so after index 65535 the next
    // must be 0.
    if (nh->prevCabinet.compare(set.names.last(), Qt::CaseInsensitive) != 0 || nh->setId != h->setId ||
        nh->index != quint16(h->index + 1) || set.names.size() >= kMaxSetLength) {
      set.problem = QStringLiteral("%1 does not follow %2").arg(nextPath, set.names.last());
      return set;
    }
    set.names << next;
    h = nh;
  }
  set.complete = true;
  return set;
}

std::optional<QString> firstCabinetOf(const QString& path) {
  QString current = path;
  const QString dir = QFileInfo(path).path() + u'/';
  for (int steps = 0; steps < kMaxSetLength; ++steps) {
    const std::optional<CabinetHeader> h = readCabinetHeader(current);
    // Only at the first step may the file be no cabinet, and then it is its own set; a missing
    // previous cabinet later gives none.
    if (!h) return steps == 0 ? std::optional<QString>(path) : std::nullopt;
    if (!h->hasPrev()) return current;
    current = dir + h->prevCabinet;
  }
  // Reached when the previous names form a loop, such as a cabinet that names itself.
  return std::nullopt;
}

} // namespace cab
