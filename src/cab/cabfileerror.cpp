/*
 * Maps the packing error codes to fixed English texts and builds the exception from a code, its
 * text and the file concerned, the one-argument constructor looking its text up here.
 */
#include "cab/cabfileerror.h"

QString ECABFileError::messageForCode(int code) {
  switch (code) {
  case NoError: return QStringLiteral("No error");
  case OpenSource: return QStringLiteral("Failure opening file to be stored in cabinet");
  case ReadSource: return QStringLiteral("Failure reading file to be stored in cabinet");
  case OutOfMemory: return QStringLiteral("Insufficient memory in FCI");
  case TempFile: return QStringLiteral("Could not create a temporary file");
  case UnknownCompression: return QStringLiteral("Unknown compression type");
  case CreateCabinet: return QStringLiteral("Could not create cabinet file");
  case UserAbort: return QStringLiteral("Client requested abort");
  case CompressFailed: return QStringLiteral("Failure compressing data");
  // Any code outside the table, negative ones included, gets a generic text instead of failing.
  default: return QStringLiteral("Unknown error");
  }
}

ECABFileError::ECABFileError(int code, const QString& fileName)
    : ECABFileError(code, messageForCode(code), fileName) {}

// toStdString stores the text in what() as UTF-8, and message() decodes it back with fromUtf8.
ECABFileError::ECABFileError(int code, const QString& message, const QString& fileName)
    : std::runtime_error(message.toStdString()), code_(code), fileName_(fileName) {}
