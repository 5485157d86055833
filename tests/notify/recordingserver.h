#pragma once
// A recording peer (SMTP or HTTP, a small Python script) on 127.0.0.1,
// started and stopped by the test, that writes what it receives as JSON
// lines.
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class RecordingServer {
public:
  RecordingServer() = default;
  ~RecordingServer();
  RecordingServer(const RecordingServer&) = delete;
  RecordingServer& operator=(const RecordingServer&) = delete;

  // Starts tests/notify/<script> and waits for its port; on failure
  // returns false and fills `error`.
  bool start(const QString& script, const QStringList& extraArgs = {}, QString* error = nullptr);
  void stop();

  quint16 port() const { return fPort; }
  QString address() const { return QStringLiteral("127.0.0.1:%1").arg(fPort); }
  // Everything recorded so far, oldest first.
  QList<QJsonObject> records() const;

private:
  QProcess fProcess;
  QTemporaryDir fDir;
  quint16 fPort = 0;
};

// A loopback port on which nobody listens (bound, read, released).
quint16 closedLoopbackPort();

// Decodes a base64 field of a record.
QByteArray b64Field(const QJsonObject& record, const char* key);
