#include "engine/schedulerqueue.h"

#include <QThread>
#include <condition_variable>
#include <exception>

struct EngineQueue::Ticket {
  Job job;
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  JobOutcome outcome;
};

namespace {
// Travels with the queued call. If the call is dropped unrun (the thread
// ended first), its destruction completes the ticket as cancelled, so no
// waiter hangs and the busy count comes back to zero.
struct DropGuard {
  std::function<void()> onDrop;
  ~DropGuard() {
    if (onDrop) onDrop();
  }
};

// Runs one job; whatever it throws becomes a failed outcome with its text.
JobOutcome runCaught(const EngineQueue::Job& job) {
  JobOutcome o;
  try {
    o.result = job();
    o.status = JobOutcome::Status::Done;
  } catch (const std::exception& e) {
    o.status = JobOutcome::Status::Failed;
    o.error = QString::fromUtf8(e.what());
  } catch (...) {
    o.status = JobOutcome::Status::Failed;
    o.error = QStringLiteral("unknown error");
  }
  return o;
}
} // namespace

EngineQueue::EngineQueue(QObject* parent) : QObject(parent) {
  fThread = new QThread;
  fThread->setObjectName(QStringLiteral("engine"));
  fWorker = new QObject;
  fWorker->moveToThread(fThread);
  fThread->start();
}

EngineQueue::~EngineQueue() {
  {
    std::lock_guard lock(fMutex);
    fClosing = true;
  }
  fThread->quit();
  fThread->wait();
  delete fWorker; // drops calls that never ran: their guards cancel them
  delete fThread;
}

bool EngineQueue::isBusy() const {
  std::lock_guard lock(fMutex);
  return fPending > 0;
}

int EngineQueue::pendingJobs() const {
  std::lock_guard lock(fMutex);
  return fPending;
}

bool EngineQueue::onEngineThread() const { return QThread::currentThread() == fThread; }

std::shared_ptr<EngineQueue::Ticket> EngineQueue::enqueue(Job job, WhenBusy whenBusy) {
  {
    std::lock_guard lock(fMutex);
    if (fClosing) return nullptr;
    if (whenBusy == WhenBusy::Refuse && fPending > 0) return nullptr;
    ++fPending;
  }
  // busyChanged(true) comes from the engine thread when the job starts (see
  // run), in order with the end of the job before it.

  auto t = std::make_shared<Ticket>();
  t->job = std::move(job);
  auto guard = std::make_shared<DropGuard>();
  guard->onDrop = [this, t] {
    if (!t->done) finish(*t, JobOutcome{JobOutcome::Status::Cancelled, 0, QStringLiteral("engine stopped")});
  };
  QMetaObject::invokeMethod(
      fWorker,
      [this, t, guard] {
        run(t);
        guard->onDrop = nullptr;
      },
      Qt::QueuedConnection);
  return t;
}

void EngineQueue::run(const std::shared_ptr<Ticket>& t) {
  bool closing = false;
  {
    std::lock_guard lock(fMutex);
    closing = fClosing;
  }
  if (closing) {
    // Shutting down: a job that has not started does not start now.
    finish(*t, JobOutcome{JobOutcome::Status::Cancelled, 0, QStringLiteral("engine stopped")});
    return;
  }
  showBusy(true);
  JobOutcome o = runCaught(t->job);
  if (o.status == JobOutcome::Status::Failed) emit jobFailed(o.error);
  finish(*t, o);
}

void EngineQueue::finish(Ticket& t, JobOutcome outcome) {
  {
    std::lock_guard lock(t.m);
    if (t.done) return;
    t.done = true;
    t.outcome = std::move(outcome);
    t.job = nullptr;
  }
  t.cv.notify_all();
  bool becameIdle = false;
  {
    std::lock_guard lock(fMutex);
    becameIdle = (--fPending == 0);
  }
  if (becameIdle) showBusy(false);
}

void EngineQueue::showBusy(bool busy) {
  // On the engine thread, one transition after the other; a job that was
  // dropped unrun at shutdown never showed busy, so its end shows nothing.
  if (fShownBusy == busy) return;
  fShownBusy = busy;
  emit busyChanged(busy);
}

bool EngineQueue::post(Job job, WhenBusy whenBusy) { return enqueue(std::move(job), whenBusy) != nullptr; }

JobOutcome EngineQueue::runAndWait(Job job, WhenBusy whenBusy) {
  if (onEngineThread()) {
    // A job asking for more work: it already holds the engine.
    return runCaught(job);
  }
  auto t = enqueue(std::move(job), whenBusy);
  if (!t) return JobOutcome{JobOutcome::Status::Refused, 0, {}};
  std::unique_lock lock(t->m);
  t->cv.wait(lock, [&] { return t->done; });
  return t->outcome;
}
