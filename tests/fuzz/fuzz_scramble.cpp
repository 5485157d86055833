// The password scrambling: unscrambling any stored text never fails, and
// scrambling then unscrambling gives back every UTF-16 text.
#include <QString>
#include <cstdint>

#include "config/scramble.h"
#include "fuzzcheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString units(reinterpret_cast<const QChar*>(data), qsizetype(size / 2));
  const QString utf8 = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
  for (const QString& text : {units, utf8}) {
    unscramble(text);
    unscrambleConnectInfo(text);
    FUZZ_CHECK(unscramble(scramble(text)) == text, QStringLiteral("mail key"));
    FUZZ_CHECK(unscrambleConnectInfo(scrambleConnectInfo(text)) == text, QStringLiteral("connection key"));
  }
  return 0;
}
