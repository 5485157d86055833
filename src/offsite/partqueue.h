#pragma once
// The parts of one multipart upload, sent by a few threads at once: while
// one part travels, the next one is read and its checksums computed (or
// encrypted), and the server works on more than one part. At most `inFlight`
// parts are under way; add() waits for the oldest one when that many are.
// Once a part failed (after its retries) no further part is taken.
#include <QByteArray>
#include <QList>
#include <QString>

#include <deque>
#include <functional>
#include <future>

#include "offsite/s3client.h"

namespace offsite {

class PartQueue {
public:
  // Sends one part; its ETag into *etag.
  using Send = std::function<S3Result(QByteArray* etag)>;

  explicit PartQueue(int inFlight);
  ~PartQueue();  // waits for the parts under way
  PartQueue(const PartQueue&) = delete;
  PartQueue& operator=(const PartQueue&) = delete;

  // Part number count()+1. False once a part has failed (error()).
  bool add(Send send);
  // Waits for every part; false when one failed.
  bool finish();
  int count() const { return int(fEtags.size() + fPending.size()); }
  // The parts' ETags in order (after finish()).
  const QList<QByteArray>& etags() const { return fEtags; }
  // Why the first failed part failed.
  const QString& error() const { return fError; }

private:
  bool collectOldest();

  int fInFlight;
  std::deque<std::future<std::pair<S3Result, QByteArray>>> fPending;
  QList<QByteArray> fEtags;
  QString fError;
};

} // namespace offsite
