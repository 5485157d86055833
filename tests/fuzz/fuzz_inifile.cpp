// The INI reader on any bytes. Property: whatever was read, written out and
// read again gives the same sections, keys and values; and every value read
// survives being written with writeString and read back.
#include <QByteArray>
#include <QStringList>
#include <cstdint>

#include "config/inifile.h"
#include "fuzzcheck.h"

namespace {
// Names that may be sections of the text: every "[...]" line, as the reader
// cuts it, plus one that surely is none.
QStringList candidateSections(const QByteArray& saved) {
  QStringList names{QStringLiteral("no such section")};
  for (const QByteArray& row : saved.split('\n')) {
    const QString t = QString::fromUtf8(row).trimmed();
    if (!t.startsWith(u'[')) continue;
    const qsizetype close = t.indexOf(u']');
    names << (close < 0 ? t.mid(1) : t.mid(1, close - 1)).trimmed();
  }
  return names;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
  IniFile first{QString()};
  first.setBytes(bytes);
  const QByteArray saved = first.toBytes();
  IniFile second{QString()};
  second.setBytes(saved);

  IniFile rewritten{QString()};
  for (const QString& section : candidateSections(saved)) {
    FUZZ_CHECK(first.sectionExists(section) == second.sectionExists(section), section);
    const QStringList keys = first.readSection(section);
    FUZZ_CHECK(keys == second.readSection(section), section);
    FUZZ_CHECK(first.readSectionValues(section) == second.readSectionValues(section), section);
    for (const QString& key : keys) {
      const QString value = first.readString(section, key, QStringLiteral("<none>"));
      FUZZ_CHECK(value == second.readString(section, key, QStringLiteral("<none>")),
                 section + u'/' + key);
      FUZZ_CHECK(first.readInteger(section, key, -7) == second.readInteger(section, key, -7), key);
      if (section.trimmed().isEmpty() || key.trimmed().isEmpty()) continue;
      if (key.contains(u'=') || key.contains(u'\n') || key.contains(u'\r')) continue;
      if (section.contains(u']') || section.contains(u'\n') || section.contains(u'\r')) continue;
      rewritten.writeString(section, key, value);
      IniFile back{QString()};
      back.setBytes(rewritten.toBytes());
      FUZZ_CHECK(back.readString(section, key, QStringLiteral("<none>")) ==
                     rewritten.readString(section, key, QStringLiteral("<none>")),
                 section + u'/' + key);
    }
  }
  // The value codec on the raw text as UTF-16 units.
  const QString units(reinterpret_cast<const QChar*>(data), qsizetype(size / 2));
  FUZZ_CHECK(IniFile::decodeValue(IniFile::encodeValue(units)) == units, QStringLiteral("value codec"));
  IniFile::parseInteger(QString::fromLatin1(bytes));
  return 0;
}
