/*
 * Runs each part's send on its own std::async thread and keeps the futures oldest first. add() and
 * finish() collect them in that order, so the ETags land in part order, and add() blocks while
 * inFlight sends are still outstanding.
 */
#include "offsite/partqueue.h"

#include <algorithm>

namespace offsite {

PartQueue::PartQueue(int inFlight) : fInFlight(std::max(1, inFlight)) {}

PartQueue::~PartQueue() { finish(); }

bool PartQueue::collectOldest() {
  auto [result, etag] = fPending.front().get();
  fPending.pop_front();
  if (!result.ok) {
    // Only the first failure is recorded.
    if (fError.isEmpty()) fError = result.error.isEmpty() ? QStringLiteral("a part failed") : result.error;
    return false;
  }
  fEtags << etag;
  return true;
}

bool PartQueue::add(Send send) {
  if (!fError.isEmpty()) return false;
  while (int(fPending.size()) >= fInFlight)
    if (!collectOldest()) return false;
  fPending.push_back(std::async(std::launch::async, [send = std::move(send)] {
    QByteArray etag;
    S3Result r = send(&etag);
    return std::make_pair(std::move(r), etag);
  }));
  return true;
}

bool PartQueue::finish() {
  while (!fPending.empty()) collectOldest();
  return fError.isEmpty();
}

} // namespace offsite
