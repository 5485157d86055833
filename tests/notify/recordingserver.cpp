/*
 * Runs a Python recorder script as a child process and reads back what it received. start passes
 * the script a record.jsonl path inside the object's own temporary directory and waits for the
 * first stdout line of the form "PORT n". records parses the JSON lines the script has appended to
 * that file so far. stop, which the destructor also calls, ends the child by closing its stdin and
 * then escalates to terminate and kill. closedLoopbackPort and b64Field are small helpers for the
 * tests that drive these recorders.
 */
#include "recordingserver.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTcpServer>

#include "testenv.h"

namespace {
QString pythonInterpreter() {
  // The distribution's interpreter carries python3-aiosmtpd; a python3 of
  // another origin earlier in PATH may not.
  return QFileInfo::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                               : QStringLiteral("python3");
}
} // namespace

RecordingServer::~RecordingServer() { stop(); }

bool RecordingServer::start(const QString& script, const QStringList& extraArgs, QString* error) {
  const QString path = testenv::sourceDir() + QStringLiteral("/tests/notify/") + script;
  // Stderr goes straight to the test's own stderr, so only stdout is searched for the port line.
  fProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  fProcess.start(pythonInterpreter(),
                 QStringList{path, fDir.filePath(QStringLiteral("record.jsonl"))} + extraArgs);
  if (!fProcess.waitForStarted(10000)) {
    if (error)
      *error = QStringLiteral("cannot start %1: %2").arg(path, fProcess.errorString());
    return false;
  }
  QByteArray out;
  // Output can arrive in pieces, so it is collected until a whole line is present. Each wait
  // allows up to 15 s with no overall cap, so a slow but steady script is not cut off.
  while (!out.contains('\n')) {
    if (!fProcess.waitForReadyRead(15000)) {
      if (error)
        *error = QStringLiteral("%1 did not report its port").arg(script);
      stop();
      return false;
    }
    out += fProcess.readAllStandardOutput();
  }
  // Only the first line counts, and anything read after its newline is discarded.
  const QByteArray line = out.left(out.indexOf('\n')).trimmed();
  if (!line.startsWith("PORT ")) {
    if (error)
      *error = QStringLiteral("%1 said: %2").arg(script, QString::fromUtf8(line));
    stop();
    return false;
  }
  // For example, "PORT 40123" becomes mid(5) = "40123", which gives 40123. A remainder that is not
  // a number gives 0, and start then returns false without setting error.
  fPort = static_cast<quint16>(line.mid(5).toUInt());
  return fPort != 0;
}

void RecordingServer::stop() {
  // This early return means a second call, such as the destructor after an explicit stop, does
  // nothing.
  if (fProcess.state() == QProcess::NotRunning)
    return;
  fProcess.closeWriteChannel();  // the scripts end when stdin closes
  // The script gets 5 s to exit after stdin closes, then 3 s after terminate, then 3 s after kill,
  // so this takes at most about 11 s.
  if (!fProcess.waitForFinished(5000)) {
    fProcess.terminate();
    if (!fProcess.waitForFinished(3000)) {
      fProcess.kill();
      fProcess.waitForFinished(3000);
    }
  }
}

// The file is reread on every call. A missing file yields an empty list, and blank pieces are
// skipped, such as the one after the final newline. A line that is not valid JSON becomes an empty
// object.
QList<QJsonObject> RecordingServer::records() const {
  QList<QJsonObject> out;
  QFile f(fDir.filePath(QStringLiteral("record.jsonl")));
  if (!f.open(QIODevice::ReadOnly))
    return out;
  const QList<QByteArray> lines = f.readAll().split('\n');
  for (const QByteArray& line : lines)
    if (!line.trimmed().isEmpty())
      out.append(QJsonDocument::fromJson(line).object());
  return out;
}

// Port 0 makes the system pick a free port. Once the port is closed nobody listens there, unless
// another process takes it in the meantime.
quint16 closedLoopbackPort() {
  QTcpServer s;
  s.listen(QHostAddress::LocalHost, 0);
  const quint16 port = s.serverPort();
  s.close();
  return port;
}

// A missing or non-string field decodes to an empty array.
QByteArray b64Field(const QJsonObject& record, const char* key) {
  return QByteArray::fromBase64(record.value(QLatin1String(key)).toString().toLatin1());
}
