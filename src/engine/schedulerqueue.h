#pragma once
// The engine's own thread: runs submitted jobs one at a time, in the order
// they were submitted. Callers either return at once (post) or wait for the
// job's end (runAndWait). A caller may ask to be refused instead of queued
// while another job runs or waits.
#include <QObject>
#include <QString>
#include <functional>
#include <mutex>

class QThread;

struct JobOutcome {
  enum class Status {
    Done,      // the job ran; result holds its answer
    Refused,   // another job ran or waited and the caller asked not to queue
    Failed,    // the job threw; error holds the text
    Cancelled, // the engine shut down before the job could run
  };
  Status status = Status::Cancelled;
  int result = 0;
  QString error;
};

class EngineQueue : public QObject {
  Q_OBJECT
public:
  using Job = std::function<int()>;
  enum class WhenBusy { Queue, Refuse };

  explicit EngineQueue(QObject* parent = nullptr);
  // Lets the running job finish; jobs still waiting end as Cancelled.
  ~EngineQueue() override;

  // Queues the job and returns at once; false when refused or shutting down.
  bool post(Job job, WhenBusy whenBusy = WhenBusy::Queue);

  // Queues the job and waits for its end. Never call this on the GUI thread
  // (it must not wait). Called on the engine thread itself (from inside a
  // job), the job runs inline.
  JobOutcome runAndWait(Job job, WhenBusy whenBusy = WhenBusy::Queue);

  // True while a job runs or waits. Safe on any thread.
  bool isBusy() const;
  // Jobs running or waiting. Safe on any thread.
  int pendingJobs() const;
  bool onEngineThread() const;
  QThread* engineThread() const { return fThread; }

signals:
  // Both are emitted on the engine thread; receivers on other threads get
  // them queued. busyChanged(true) comes as a job starts after the engine
  // was idle, busyChanged(false) when the last running or waiting job ends,
  // so a receiver sees the engine's states in the order they happened (for
  // a moment after post() the engine may already count a job as waiting,
  // isBusy(), before busyChanged(true) arrives).
  void busyChanged(bool busy);
  void jobFailed(const QString& text);

private:
  struct Ticket;
  std::shared_ptr<Ticket> enqueue(Job job, WhenBusy whenBusy);
  void run(const std::shared_ptr<Ticket>& t);
  void finish(Ticket& t, JobOutcome outcome);
  void showBusy(bool busy); // engine thread (or after it ended)

  QThread* fThread = nullptr;
  QObject* fWorker = nullptr; // lives on fThread; queued calls go through it
  mutable std::mutex fMutex;
  int fPending = 0; // running + waiting jobs
  bool fClosing = false;
  bool fShownBusy = false; // the last busyChanged sent; engine thread only
};
