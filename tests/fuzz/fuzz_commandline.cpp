// One received line of the command server: decoding, upper-casing,
// classifying and the argument of CLEAR_BACKUPS, with the rules they promise.
#include <QByteArray>
#include <cstdint>

#include "engine/commandserver.h"
#include "fuzzcheck.h"

// decodeLine may drop only a trailing '\r' and must yield only ASCII. Upper-casing keeps the
// length and leaves no a–z. The CLEAR_BACKUPS argument must be trimmed and taken from the line.
// toWire gives one byte per character, and every backup reply must be ASCII ending in CRLF.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray raw(reinterpret_cast<const char*>(data), qsizetype(size));
  const QString line = TCommandServer::decodeLine(raw);
  FUZZ_CHECK(line.size() == raw.size() - (raw.endsWith('\r') ? 1 : 0), line);
  for (QChar c : line) FUZZ_CHECK(c.unicode() <= 127, line);

  const QString upper = TCommandServer::upperAscii(line);
  FUZZ_CHECK(upper.size() == line.size(), upper);
  for (QChar c : upper) FUZZ_CHECK(!(c >= u'a' && c <= u'z'), upper);

  const auto command = TCommandServer::classify(upper);
  if (command == TCommandServer::Command::ClearBackups) {
    const QString arg = TCommandServer::clearBackupsArgument(upper);
    FUZZ_CHECK(arg == arg.trimmed() && upper.contains(arg), arg);
  }
  const QByteArray wire = TCommandServer::toWire(line);
  FUZZ_CHECK(wire.size() == line.size(), line);
  const QByteArray reply = TCommandServer::backupReply({line, upper});
  FUZZ_CHECK(reply.endsWith("\r\n"), line);
  for (char c : reply) FUZZ_CHECK(static_cast<unsigned char>(c) <= 127, line);
  return 0;
}
