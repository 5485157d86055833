#pragma once
// The exception of the cabinet component: the compressor's error code and its
// fixed English text (never translated), plus the file concerned if any.
#include <QString>
#include <stdexcept>

class ECABFileError : public std::runtime_error {
public:
  // Error codes of packing; the texts are those of messageForCode.
  enum Code {
    NoError = 0,
    OpenSource = 1,
    ReadSource = 2,
    OutOfMemory = 3,
    TempFile = 4,
    UnknownCompression = 5,
    CreateCabinet = 6,
    UserAbort = 7,
    CompressFailed = 8,
  };

  // The text for `code`, naming the file when one is given.
  explicit ECABFileError(int code, const QString& fileName = {});
  // A text of its own for failures the code table has no words for.
  ECABFileError(int code, const QString& message, const QString& fileName);

  int code() const { return code_; }
  QString fileName() const { return fileName_; }
  // The system's error number behind a failed write (ENOSPC for a full
  // disk), 0 when the failure was not the system's.
  int systemError() const { return systemError_; }
  void setSystemError(int err) { systemError_ = err; }
  QString message() const { return QString::fromUtf8(what()); }

  static QString messageForCode(int code);

private:
  int code_;
  QString fileName_;
  int systemError_ = 0;
};
