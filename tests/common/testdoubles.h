#pragma once
// Stand-ins the engine tests hand to a job in place of the dialogs and the
// mail notifier, and small readers for what a job leaves behind.
#include <QFile>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "config/datamodule.h"
#include "engine/bkuphandler.h"
#include "engine/joblog.h"
#include "engine/userprompts.h"
#include "testenv.h"

namespace testdoubles {

// Records every warning and error; each question is answered with what the
// test set beforehand (nothing by default, confirm always "no"), and counted.
class RecordingPrompts : public UserPrompts {
public:
  QStringList warnings, errors;
  std::optional<QString> folder;
  std::optional<DateRange> range;
  int folderAsked = 0;
  int rangeAsked = 0;

  // confirm() answers confirmAnswer; each question is kept.
  bool confirmAnswer = false;
  QStringList questions;
  // askText() answers `text` (none: cancelled); pickSaveFile() `saveFile`.
  std::optional<QString> text, saveFile;
  QStringList textAsked, saveFileAsked; // the offered values

  void warning(const QString& t) override { warnings << t; }
  void error(const QString& t) override { errors << t; }
  bool confirm(const QString& q) override {
    questions << q;
    return confirmAnswer;
  }
  std::optional<QString> askText(const QString&, const QString&, const QString& value) override {
    textAsked << value;
    return text;
  }
  std::optional<QString> pickSaveFile(const QString& proposed) override {
    saveFileAsked << proposed;
    return saveFile;
  }
  std::optional<QString> pickFolder() override {
    ++folderAsked;
    return folder;
  }
  std::optional<DateRange> pickDateRange() override {
    ++rangeAsked;
    return range;
  }
};

// Records the lines the job log would mail; every mail "succeeds".
class RecordingNotifier : public LogNotifier {
public:
  QStringList mails;
  bool sendLogMail(const QString& line) override {
    mails << line;
    return true;
  }
  bool sendLogSupportRequest(const QString&) override { return true; }
};

// A fresh engine for one test case, wired to recording stand-ins: its job
// log is `logPath`, it mails through `notifier` and asks `prompts`, and the
// activity states it reports are collected in `states` (delivered through
// `context`'s event loop, like the window receives them).
template <class Prompts = RecordingPrompts, class Notifier = RecordingNotifier>
struct EngineRun {
  std::unique_ptr<TfBkupHandler> engine = std::make_unique<TfBkupHandler>();
  Prompts prompts;
  Notifier notifier;
  QList<int> states;
  QString log;

  EngineRun(const QString& logPath, QObject* context) : log(logPath) {
    engine->jobLog().setLogFilePath(log);
    engine->jobLog().setNotifier(&notifier);
    engine->setPrompts(&prompts);
    QObject::connect(engine.get(), &TfBkupHandler::activeEvent, context, [this](quint8 s) { states << s; });
  }
  EngineRun(const EngineRun&) = delete;
  EngineRun& operator=(const EngineRun&) = delete;
};

// Engine jobs that stand in for the real ones record their calls here, from
// whichever thread runs them; a job the test holds waits on `cv` until
// release().
struct JobRecorder {
  std::mutex m;
  std::condition_variable cv;
  QStringList calls;
  bool released = false;

  void record(const QString& call) {
    std::lock_guard lock(m);
    calls << call;
  }
  QStringList seen() {
    std::lock_guard lock(m);
    return calls;
  }
  // The calls so far, which are forgotten.
  QStringList take() {
    std::lock_guard lock(m);
    QStringList out;
    out.swap(calls);
    return out;
  }
  void release() {
    std::lock_guard lock(m);
    released = true;
    cv.notify_all();
  }
};

// A database entry of the configuration as the main window's list holds it:
// the path both as the shown text and as the attached object.
inline TDbItem entry(const QString& path) {
  TDbItem item;
  item.text = path;
  item.object = TStringObject(path);
  return item;
}

// Points the configuration at the test server on localhost, logged in as
// the fixture's user; returns that login (empty user when the fixture wrote
// none).
inline testenv::FirebirdLogin useTestServer(Tdm_data& data) {
  const auto login = testenv::firebirdLogin();
  data.dbServer = QStringLiteral("localhost");
  data.connectUsr = login.user;
  data.connectPwd = login.password;
  return login;
}

// The lines of a job log (CRLF-separated, UTF-8), empty ones dropped; no
// lines when the file cannot be read.
inline QStringList logLines(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
}

} // namespace testdoubles
