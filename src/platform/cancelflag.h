#pragma once
// A request that long work end early, at its next safe point. Work that can
// run for minutes (packing an archive, reading a server's backup or restore
// output, copying large files) asks its flag between steps; once the flag is
// set it cleans up what it made, reports that it was cancelled and returns.
//
// programStop() is the program's own flag: set when the program is told to
// end (SIGTERM from the service manager, SIGINT from Ctrl+C), so that the
// running job ends within seconds instead of holding the exit up until the
// service manager kills the process. It is never cleared while the program
// runs.
#include <QString>

#include <atomic>
#include <stdexcept>

class CancelFlag {
public:
  constexpr CancelFlag() = default;
  CancelFlag(const CancelFlag&) = delete;
  CancelFlag& operator=(const CancelFlag&) = delete;

  // Any thread, also a signal handler: one lock-free atomic store.
  void request() noexcept { fRequested.store(true, std::memory_order_relaxed); }
  bool isRequested() const noexcept { return fRequested.load(std::memory_order_relaxed); }
  // Only for a flag that serves one run after another (and tests).
  void clear() noexcept { fRequested.store(false, std::memory_order_relaxed); }

private:
  static_assert(std::atomic<bool>::is_always_lock_free);
  std::atomic<bool> fRequested{false};
};

// The program's stop request.
CancelFlag& programStop();

// Thrown by work that ended because its flag was set; the text says what
// was cancelled.
class OperationCancelled : public std::runtime_error {
public:
  explicit OperationCancelled(const QString& what) : std::runtime_error(what.toStdString()) {}
};
