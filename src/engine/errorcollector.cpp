#include "engine/errorcollector.h"

#include <QMutexLocker>

void ErrorCollector::append(const QString& line) {
  QMutexLocker lock(&fLock);
  fLines.append(line);
  // Only a remote BACKUP empties the list: in a program that runs for
  // months without one, keep the newest lines rather than grow forever.
  if (fLines.size() > kMaxLines) fLines.remove(0, fLines.size() - kMaxLines);
}

void ErrorCollector::clear() {
  QMutexLocker lock(&fLock);
  fLines.clear();
}

QStringList ErrorCollector::lines() const {
  QMutexLocker lock(&fLock);
  return fLines;
}

QStringList ErrorCollector::takeAll() {
  QMutexLocker lock(&fLock);
  QStringList out;
  out.swap(fLines);
  return out;
}

bool ErrorCollector::isEmpty() const {
  QMutexLocker lock(&fLock);
  return fLines.isEmpty();
}

ErrorCollector& ErrorCollector::instance() {
  static ErrorCollector collector;
  return collector;
}
