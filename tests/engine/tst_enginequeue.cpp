// The engine's job thread as the tray sees it: the busy state that reaches
// a receiver on another thread follows the engine's real state, in order.
#include <QtTest>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "engine/schedulerqueue.h"

class TestEngineQueue : public QObject {
  Q_OBJECT

private slots:
  // A job posted before the receiver has handled the end of the previous
  // one: the receiver sees busy, idle, busy, and stays busy while the
  // second job runs (not busy, busy, idle, as when the start was announced
  // on the submitting thread and the end on the engine's).
  void busyStateInOrder() {
    EngineQueue q;
    QList<bool> seen;
    connect(&q, &EngineQueue::busyChanged, this, [&seen](bool busy) { seen << busy; });

    std::mutex m;
    std::condition_variable cv;
    bool released = false;
    bool secondRuns = false;
    const auto release = [&] {
      {
        std::lock_guard lock(m);
        released = true;
      }
      cv.notify_all();
    };
    // Whatever the checks say, the held job ends before the queue goes.
    auto releaseAtEnd = qScopeGuard(release);

    // The first job ends before this thread returns to its event loop, so
    // its end is still undelivered when the second job is posted.
    QCOMPARE(q.runAndWait([] { return 1; }).status, JobOutcome::Status::Done);
    while (q.isBusy()) std::this_thread::yield(); // its end is counted
    QVERIFY(q.post([&] {
      std::unique_lock lock(m);
      secondRuns = true;
      cv.notify_all();
      cv.wait(lock, [&] { return released; });
      return 2;
    }));
    {
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return secondRuns; });
    }
    QTRY_COMPARE(seen.size(), 3);
    QCOMPARE(seen, (QList<bool>{true, false, true}));
    QVERIFY(q.isBusy());

    release();
    QTRY_COMPARE(seen.size(), 4);
    QCOMPARE(seen.last(), false);
    QVERIFY(!q.isBusy());
  }
};

QTEST_GUILESS_MAIN(TestEngineQueue)
#include "tst_enginequeue.moc"
