#pragma once
// Cabinet sets: cabinets that name their previous and next cabinet in their
// headers. Our sets never continue a file from one cabinet into the next,
// so each cabinet reads alone; the set is whole when the chain of names from
// its first cabinet ends in one that names no next.
#include <QString>
#include <QStringList>

#include <optional>

namespace cab {

struct CabinetHeader {
  quint16 flags = 0;
  quint16 setId = 0;
  quint16 index = 0;      // iCabinet
  QString prevCabinet;    // empty unless the header names one
  QString nextCabinet;
  bool hasPrev() const { return !prevCabinet.isEmpty(); }
  bool hasNext() const { return !nextCabinet.isEmpty(); }
};

// The fixed header and the neighbours' names of the cabinet `path`; none
// when the file cannot be read or is no cabinet.
std::optional<CabinetHeader> readCabinetHeader(const QString& path);

struct CabinetSet {
  QStringList names;   // file names in set order, the first one first: those found
  bool complete = false;
  QString problem;     // why the set is not whole; empty when it is
};

// The set that begins with the cabinet `firstPath`: its name, then the next
// names in the same folder as long as each one names the one before as its
// previous, carries the same set id and the next index. A cabinet that is
// not part of a set is a whole set of one.
CabinetSet cabinetSetFrom(const QString& firstPath);

// The first cabinet of the set that `path` belongs to, found by following
// the previous names in its folder; `path` itself when it names none, and
// none when a previous cabinet is missing.
std::optional<QString> firstCabinetOf(const QString& path);

} // namespace cab
