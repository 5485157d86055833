#include "config/inifile.h"

#include "platform/linkchain.h"
#include "platform/tempfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <cerrno>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool isBlank(QChar c) { return c == u' ' || c == u'\t' || c == u'\r'; }

QString trimBlanks(const QString& s) {
  qsizetype b = 0, e = s.size();
  while (b < e && isBlank(s[b])) ++b;
  while (e > b && isBlank(s[e - 1])) --e;
  return s.mid(b, e - b);
}

bool sameName(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

QString escapeUnit(char16_t u) {
  return QStringLiteral("\\x{") + QString::number(uint(u), 16).rightJustified(4, u'0').toUpper() + u'}';
}

int hexDigit(QChar c) {
  const char16_t u = c.unicode();
  if (u >= u'0' && u <= u'9') return u - u'0';
  if (u >= u'a' && u <= u'f') return u - u'a' + 10;
  if (u >= u'A' && u <= u'F') return u - u'A' + 10;
  return -1;
}

// The unit of a valid escape "\x{HHHH}" at position i, or -1.
int escapeAt(const QString& s, qsizetype i) {
  if (i + 8 > s.size()) return -1;
  if (s[i] != u'\\' || s[i + 1] != u'x' || s[i + 2] != u'{' || s[i + 7] != u'}') return -1;
  int v = 0;
  for (int k = 3; k < 7; ++k) {
    const int d = hexDigit(s[i + k]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

bool isQuote(QChar c) { return c == u'"' || c == u'\''; }

// A surrogate half that is not part of a valid pair cannot be written as
// UTF-8 (a file read as UTF-16 may hold one). So that what was read is what
// a save writes, such a half becomes an escape in a value (which reads back
// as the same unit) and U+FFFD anywhere else.
QString withoutLoneSurrogates(const QString& s, bool inValue) {
  QString out;
  out.reserve(s.size());
  for (qsizetype i = 0; i < s.size(); ++i) {
    const char16_t u = s[i].unicode();
    if (QChar::isHighSurrogate(u) && i + 1 < s.size() && QChar::isLowSurrogate(s[i + 1].unicode())) {
      out += s[i];
      out += s[++i];
    } else if (QChar::isSurrogate(u)) {
      out += inValue ? escapeUnit(u) : QString(QChar(QChar::ReplacementCharacter));
    } else {
      out += s[i];
    }
  }
  return out;
}

bool hasSurrogate(const QString& s) {
  for (QChar c : s)
    if (c.isSurrogate()) return true;
  return false;
}

// Gives the new file (open as `fd`) the owner and group of the old one
// (`old`). Nothing to do when they are already the new file's; otherwise
// only root, or an owner giving the file to one of its own groups, may; any
// other refusal is reported (errno set), as the file would change hands.
bool keepOwner(int fd, const struct stat& old) {
  struct stat now {};
  if (::fstat(fd, &now) != 0) return false;
  if (now.st_uid == old.st_uid && now.st_gid == old.st_gid) return true;
  return ::fchown(fd, old.st_uid, old.st_gid) == 0;
}

} // namespace

// ---------------------------------------------------------------- value codec

QString IniFile::encodeValue(const QString& value) {
  const qsizetype n = value.size();
  QString out;
  out.reserve(n);
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t u = value[i].unicode();
    bool escape = false;
    if (u < 0x20 || u == 0x7F || u == 0xFFFE || u == 0xFFFF) {
      escape = true;
    } else if (QChar::isHighSurrogate(u)) {
      if (i + 1 < n && QChar::isLowSurrogate(value[i + 1].unicode())) {
        out += value[i];
        out += value[++i];
        continue;
      }
      escape = true;
    } else if (QChar::isLowSurrogate(u)) {
      escape = true; // a low half without its high half before it
    } else if (u == u' ' && (i == 0 || i == n - 1)) {
      escape = true;
    } else if (u == u'\\' && i + 2 < n && value[i + 1] == u'x' && value[i + 2] == u'{') {
      escape = true;
    }
    if (escape) out += escapeUnit(u);
    else out += value[i];
  }
  // A value enclosed in matching quotes would lose them on reading.
  if (out.size() >= 2 && isQuote(out.front()) && out.front() == out.back())
    out = escapeUnit(out.front().unicode()) + out.mid(1);
  return out;
}

QString IniFile::decodeValue(const QString& raw) {
  QString s = trimBlanks(raw);
  if (s.size() >= 2 && isQuote(s.front()) && s.front() == s.back()) s = s.mid(1, s.size() - 2);
  QString out;
  out.reserve(s.size());
  for (qsizetype i = 0; i < s.size() && out.size() < kMaxValueLength; ++i) {
    const int u = (s[i] == u'\\') ? escapeAt(s, i) : -1;
    if (u >= 0) {
      out += QChar(char16_t(u));
      i += 7;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::optional<int> IniFile::parseInteger(const QString& text) {
  const QString s = trimBlanks(text);
  qsizetype i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) negative = (s[i++] == u'-');
  int base = 10;
  if (i < s.size() && s[i] == u'$') {
    base = 16;
    ++i;
  } else if (i + 1 < s.size() && s[i] == u'0' && (s[i + 1] == u'x' || s[i + 1] == u'X')) {
    base = 16;
    i += 2;
  }
  if (i >= s.size()) return std::nullopt;
  qint64 v = 0;
  for (; i < s.size(); ++i) {
    const int d = hexDigit(s[i]);
    if (d < 0 || d >= base) return std::nullopt;
    v = v * base + d;
    if (v > qint64(INT_MAX) + 1) return std::nullopt;
  }
  if (negative) v = -v;
  if (v > INT_MAX || v < INT_MIN) return std::nullopt;
  return int(v);
}

// ---------------------------------------------------------------- file

IniFile::IniFile(const QString& fileName) : fFileName(fileName) { reload(); }

std::optional<QByteArray> IniFile::readFile() {
  QFile f(fFileName);
  if (!f.exists()) return QByteArray();
  QByteArray bytes;
  if (f.open(QIODevice::ReadOnly)) bytes = f.readAll();
  if (!f.isOpen() || f.error() != QFileDevice::NoError) {
    fLastError = QStringLiteral("cannot read %1: %2").arg(fFileName, f.errorString());
    return std::nullopt;
  }
  return bytes;
}

bool IniFile::reload() {
  fLines.clear();
  fLastError.clear();
  const std::optional<QByteArray> bytes = readFile();
  if (!bytes) return false;
  setBytes(*bytes);
  return true;
}

IniFile::Encoding IniFile::detectEncoding(const QByteArray& bytes) {
  if (bytes.startsWith("\xEF\xBB\xBF")) return Encoding::Utf8Bom;
  if (bytes.startsWith("\xFF\xFE")) return Encoding::Utf16LE;
  if (bytes.startsWith("\xFE\xFF")) return Encoding::Utf16BE;
  QStringDecoder d(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString decoded = d(bytes); // decodes only when converted
  return d.hasError() ? Encoding::Latin1 : Encoding::Utf8;
}

void IniFile::setBytes(const QByteArray& bytes) {
  QString text;
  switch (detectEncoding(bytes)) {
  case Encoding::Utf8Bom: text = QString::fromUtf8(bytes.mid(3)); break;
  case Encoding::Utf16LE: text = QStringDecoder(QStringDecoder::Utf16LE)(bytes.mid(2)); break;
  case Encoding::Utf16BE: text = QStringDecoder(QStringDecoder::Utf16BE)(bytes.mid(2)); break;
  case Encoding::Utf8: text = QString::fromUtf8(bytes); break;
  case Encoding::Latin1: text = QString::fromLatin1(bytes); break;
  }

  fLines.clear();
  fCrLf = false;
  const QStringList rows = text.split(u'\n');
  for (qsizetype r = 0; r < rows.size(); ++r) {
    QString row = rows[r];
    if (r == rows.size() - 1 && row.isEmpty()) break; // the final line end
    const bool crlf = row.endsWith(u'\r') && r < rows.size() - 1;
    if (crlf) row.chop(1);
    if (r == 0) fCrLf = crlf;
    if (hasSurrogate(row)) {
      const QString t = trimBlanks(row);
      const qsizetype eq = row.indexOf(u'=');
      if (!t.startsWith(u'[') && !t.startsWith(u';') && eq >= 0)
        row = withoutLoneSurrogates(row.left(eq), false) + u'=' + withoutLoneSurrogates(row.mid(eq + 1), true);
      else
        row = withoutLoneSurrogates(row, false);
    }
    Line l;
    l.text = row;
    l.crlf = crlf;
    const QString t = trimBlanks(row);
    if (t.startsWith(u'[')) {
      const qsizetype close = t.indexOf(u']');
      l.kind = Line::Kind::Section;
      l.name = trimBlanks(close < 0 ? t.mid(1) : t.mid(1, close - 1));
    } else if (!t.startsWith(u';')) {
      const qsizetype eq = row.indexOf(u'=');
      if (eq >= 0) {
        l.kind = Line::Kind::Key;
        l.name = trimBlanks(row.left(eq));
        l.value = row.mid(eq + 1);
      }
    }
    fLines.push_back(std::move(l));
  }
}

QString IniFile::lineText(const Line& l) {
  if (!l.text.isNull()) return l.text;
  switch (l.kind) {
  case Line::Kind::Section: return u'[' + l.name + u']';
  case Line::Kind::Key: return l.name + u'=' + l.value;
  case Line::Kind::Other: break;
  }
  return {};
}

QByteArray IniFile::toBytes() const {
  QString text;
  for (const Line& l : fLines) {
    text += lineText(l);
    text += l.crlf ? QStringLiteral("\r\n") : QStringLiteral("\n");
  }
  return text.toUtf8();
}

// The mode the configuration file gets: it holds the scrambled database
// login and mail password, so its owner reads and writes it and nobody else
// has any bit. A file the administrator gave to a group (group bits, none
// for others, e.g. 0640) keeps its group bits; in a file readable by all
// (0644, the usual default) the group bits were no such decision and go too.
mode_t IniFile::modeFor(mode_t existing) {
  const mode_t owner = S_IRUSR | S_IWUSR;
  if (existing & S_IRWXO) return owner;
  return owner | (existing & (S_IRGRP | S_IWGRP));
}

bool IniFile::save() { return writeFile(toBytes()); }

bool IniFile::writeFile(const QByteArray& bytes) {
  fLastError.clear();
  // A configuration reached through symbolic links is written where the
  // last of them points, so every link stays a link.
  QString why;
  const std::optional<QString> target = linkChainEnd(fFileName, why);
  if (!target) {
    fLastError = QStringLiteral("cannot write ") + why;
    return false;
  }
  const QFileInfo fi(*target);
  if (!QDir().mkpath(fi.absolutePath())) {
    fLastError = QStringLiteral("cannot create the folder %1").arg(fi.absolutePath());
    return false;
  }
  const QByteArray path = QFile::encodeName(fi.absoluteFilePath());
  const QByteArray dir = QFile::encodeName(fi.absolutePath());

  struct stat st {};
  const bool existed = ::stat(path.constData(), &st) == 0;
  const mode_t mode = modeFor(existed ? st.st_mode : 0);

  // The temporary file is created 0600 by mkstemp, before a byte is written,
  // and only then widened to the group bits that are kept, so the secrets are
  // never readable by others, not even for a moment.
  QString tmpName;
  const int fd = tempfiles::createTemporaryFor(fi.absoluteFilePath(), 0600, &tmpName);
  const QByteArray tmp = QFile::encodeName(tmpName);
  const auto fail = [&](const QString& what, int err) {
    fLastError = QStringLiteral("cannot write %1: %2: %3")
                     .arg(fFileName, what, QString::fromLocal8Bit(std::strerror(err)));
    return false;
  };
  if (fd < 0) return fail(QStringLiteral("temporary file"), errno);
  const auto abandon = [&](const QString& what) {
    const int err = errno;
    ::close(fd);
    ::unlink(tmp.constData());
    return fail(what, err);
  };
  // The new file belongs to whoever the old one belonged to: a save by root
  // of a file that the administrator gave to the service's account and
  // group must not hand it to root (the service could no longer read it),
  // nor give the kept group bits to another group. Before the mode, as a
  // change of owner may clear mode bits.
  if (existed && !keepOwner(fd, st)) return abandon(QStringLiteral("owner and group"));
  if (::fchmod(fd, mode) != 0) return abandon(QStringLiteral("permissions"));
  qsizetype done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return abandon(QStringLiteral("write"));
    done += n;
  }
  if (::fsync(fd) != 0) return abandon(QStringLiteral("flush"));
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.constData());
    return fail(QStringLiteral("close"), err);
  }
  if (::rename(tmp.constData(), path.constData()) != 0) {
    const int err = errno;
    ::unlink(tmp.constData());
    return fail(QStringLiteral("rename"), err);
  }
  // Make the rename itself durable; a folder that cannot be synced does not
  // undo a file that is already in place.
  const int dfd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

// ---------------------------------------------------------------- lookup

int IniFile::findSection(const QString& section) const {
  for (size_t i = 0; i < fLines.size(); ++i)
    if (fLines[i].kind == Line::Kind::Section && sameName(fLines[i].name, section)) return int(i);
  return -1;
}

int IniFile::sectionEnd(int header) const {
  size_t i = size_t(header) + 1;
  while (i < fLines.size() && fLines[i].kind != Line::Kind::Section) ++i;
  return int(i);
}

int IniFile::findKey(int header, const QString& key) const {
  const int end = sectionEnd(header);
  for (int i = header + 1; i < end; ++i)
    if (fLines[size_t(i)].kind == Line::Kind::Key && sameName(fLines[size_t(i)].name, key)) return i;
  return -1;
}

bool IniFile::sectionExists(const QString& section) const { return findSection(section) >= 0; }

QString IniFile::readString(const QString& section, const QString& key, const QString& def) const {
  const int h = findSection(section);
  if (h < 0) return def;
  const int k = findKey(h, key);
  if (k < 0) return def;
  return decodeValue(fLines[size_t(k)].value);
}

int IniFile::readInteger(const QString& section, const QString& key, int def) const {
  const int h = findSection(section);
  const int k = h < 0 ? -1 : findKey(h, key);
  if (k < 0) return def;
  return parseInteger(decodeValue(fLines[size_t(k)].value)).value_or(def);
}

bool IniFile::readBool(const QString& section, const QString& key, bool def) const {
  return readInteger(section, key, def ? 1 : 0) != 0;
}

QStringList IniFile::sectionNames() const {
  QStringList names;
  for (const Line& l : fLines)
    if (l.kind == Line::Kind::Section) names << l.name;
  return names;
}

QStringList IniFile::readSection(const QString& section) const {
  QStringList keys;
  const int h = findSection(section);
  if (h < 0) return keys;
  const int end = sectionEnd(h);
  for (int i = h + 1; i < end; ++i)
    if (fLines[size_t(i)].kind == Line::Kind::Key) keys << fLines[size_t(i)].name;
  return keys;
}

QStringList IniFile::readSectionValues(const QString& section) const {
  QStringList values;
  const int h = findSection(section);
  if (h < 0) return values;
  const int end = sectionEnd(h);
  for (int i = h + 1; i < end; ++i)
    if (fLines[size_t(i)].kind == Line::Kind::Key) values << decodeValue(fLines[size_t(i)].value);
  return values;
}

// ---------------------------------------------------------------- changes

int IniFile::appendPoint(int header) const {
  // After the section's last key, before blank lines and comments that
  // separate it from the next section.
  int at = header + 1;
  const int end = sectionEnd(header);
  for (int i = header + 1; i < end; ++i)
    if (fLines[size_t(i)].kind == Line::Kind::Key) at = i + 1;
  return at;
}

IniFile::Line IniFile::newLine(Line::Kind kind, const QString& name, const QString& value) const {
  Line l;
  l.kind = kind;
  l.name = name;
  l.value = value;
  l.crlf = fCrLf;
  return l;
}

void IniFile::writeString(const QString& section, const QString& key, const QString& value) {
  int h = findSection(section);
  if (h < 0) {
    if (!fLines.empty() && !trimBlanks(lineText(fLines.back())).isEmpty())
      fLines.push_back(newLine(Line::Kind::Other, {}));
    fLines.push_back(newLine(Line::Kind::Section, section));
    fLines.push_back(newLine(Line::Kind::Key, key, encodeValue(value)));
    return;
  }
  const int k = findKey(h, key);
  if (k >= 0) {
    Line& l = fLines[size_t(k)];
    if (decodeValue(l.value) == value) return; // the line stays as written
    // The spelling of the name found in the file, and its line end.
    Line kl = newLine(Line::Kind::Key, l.name, encodeValue(value));
    kl.crlf = l.crlf;
    l = kl;
    return;
  }
  fLines.insert(fLines.begin() + appendPoint(h), newLine(Line::Kind::Key, key, encodeValue(value)));
}

void IniFile::writeInteger(const QString& section, const QString& key, int value) {
  writeString(section, key, QString::number(value));
}

void IniFile::writeBool(const QString& section, const QString& key, bool value) {
  writeString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void IniFile::writeSection(const QString& section, const QList<std::pair<QString, QString>>& entries) {
  if (entries.isEmpty()) {
    eraseSection(section);
    return;
  }
  const int h = findSection(section);
  if (h < 0) {
    for (const auto& [key, value] : entries) writeString(section, key, value);
    return;
  }
  // Later sections of the same name are never read: they go.
  for (int later = sectionEnd(h); later < int(fLines.size());) {
    const Line& l = fLines[size_t(later)];
    if (l.kind == Line::Kind::Section && sameName(l.name, section))
      fLines.erase(fLines.begin() + later, fLines.begin() + sectionEnd(later));
    else
      ++later;
  }
  qsizetype next = 0;
  int end = sectionEnd(h);
  int lastKey = -1;
  for (int i = h + 1; i < end;) {
    Line& l = fLines[size_t(i)];
    if (l.kind != Line::Kind::Key) {
      ++i;
      continue;
    }
    if (next == entries.size()) { // more keys than entries
      fLines.erase(fLines.begin() + i);
      --end;
      continue;
    }
    const auto& [key, value] = entries[next++];
    if (!sameName(l.name, key) || decodeValue(l.value) != value) {
      const bool crlf = l.crlf;
      l = newLine(Line::Kind::Key, key, encodeValue(value));
      l.crlf = crlf;
    }
    lastKey = i++;
  }
  int at = lastKey < 0 ? h + 1 : lastKey + 1;
  for (; next < entries.size(); ++next)
    fLines.insert(fLines.begin() + at++, newLine(Line::Kind::Key, entries[next].first, encodeValue(entries[next].second)));
}

void IniFile::eraseSection(const QString& section) {
  for (int h = findSection(section); h >= 0; h = findSection(section)) {
    const int end = sectionEnd(h);
    fLines.erase(fLines.begin() + h, fLines.begin() + end);
    if (size_t(h) == fLines.size()) {
      // It was the last section: do not leave the blank lines before it.
      while (!fLines.empty() && fLines.back().kind == Line::Kind::Other &&
             trimBlanks(lineText(fLines.back())).isEmpty())
        fLines.pop_back();
    }
  }
}

// ---------------------------------------------------------------- one key on disk

namespace {

// A file's text held so that it turns back into exactly its bytes: each
// byte of an 8-bit file is one character (Latin-1), each unit of a UTF-16
// file one character; the byte-order mark and an odd last byte of a UTF-16
// file are kept aside.
struct ExactText {
  QByteArray head; // byte-order mark
  QString units;
  QByteArray tail; // an odd byte at the end of a UTF-16 file
  bool utf16 = false;
  bool bigEndian = false;

  QByteArray bytes() const {
    if (!utf16) return head + units.toLatin1() + tail;
    QByteArray out = head;
    out.reserve(head.size() + units.size() * 2 + tail.size());
    for (QChar c : units) {
      const char16_t u = c.unicode();
      const char hi = char(u >> 8), lo = char(u & 0xFF);
      if (bigEndian) out.append(hi).append(lo);
      else out.append(lo).append(hi);
    }
    return out + tail;
  }
};

} // namespace

std::optional<QByteArray> IniFile::withValue(const QByteArray& bytes, const QString& section, const QString& key,
                                             const QString& value, QString* error) {
  const auto refuse = [error](const QString& why) -> std::optional<QByteArray> {
    if (error) *error = why;
    return std::nullopt;
  };
  const Encoding encoding = detectEncoding(bytes);
  ExactText text;
  QString newValue = encodeValue(value);
  switch (encoding) {
  case Encoding::Utf16LE:
  case Encoding::Utf16BE: {
    text.utf16 = true;
    text.bigEndian = encoding == Encoding::Utf16BE;
    text.head = bytes.left(2);
    const qsizetype n = (bytes.size() - 2) / 2;
    text.tail = bytes.mid(2 + n * 2);
    text.units.resize(n);
    for (qsizetype i = 0; i < n; ++i) {
      const uchar a = uchar(bytes[2 + 2 * i]), b = uchar(bytes[3 + 2 * i]);
      text.units[i] = QChar(char16_t(text.bigEndian ? (a << 8 | b) : (b << 8 | a)));
    }
    break;
  }
  case Encoding::Utf8Bom:
  case Encoding::Utf8:
    text.head = encoding == Encoding::Utf8Bom ? bytes.left(3) : QByteArray();
    text.units = QString::fromLatin1(bytes.mid(text.head.size()));
    newValue = QString::fromLatin1(newValue.toUtf8());
    break;
  case Encoding::Latin1: {
    text.units = QString::fromLatin1(bytes);
    // Only ASCII goes in, so the file reads as Latin-1 as before; every
    // other character as an escape.
    QString ascii;
    for (QChar c : newValue) ascii += c.unicode() < 0x80 ? QString(c) : escapeUnit(c.unicode());
    newValue = ascii;
    break;
  }
  }

  // The rows of the exact text are the lines the reader sees, one for one.
  IniFile parsed{QString()};
  parsed.setBytes(bytes);
  QStringList rows = text.units.split(u'\n');
  const bool finalLineEnd = rows.size() > 1 && rows.last().isEmpty();
  if (finalLineEnd || text.units.isEmpty()) rows.removeLast();
  if (rows.size() != qsizetype(parsed.fLines.size()))
    return refuse(QStringLiteral("the lines of the file cannot be told apart"));
  const QString eol = !rows.isEmpty() && rows.first().endsWith(u'\r') && (rows.size() > 1 || finalLineEnd)
                          ? QStringLiteral("\r")
                          : QString();
  // Rows added at the end need the last row to end first.
  bool ended = finalLineEnd;
  const auto endLastRow = [&] {
    if (!ended && !rows.isEmpty()) rows.last() += eol;
    ended = true;
  };

  const int h = parsed.findSection(section);
  const int k = h < 0 ? -1 : parsed.findKey(h, key);
  const QString keyLine = key + u'=' + newValue + eol;
  if (k >= 0) {
    // The value after "=" and the blanks that follow it, up to the line end.
    QString& row = rows[k];
    qsizetype from = row.indexOf(u'=') + 1;
    while (from < row.size() && (row[from] == u' ' || row[from] == u'\t')) ++from;
    qsizetype to = row.size();
    if (row.endsWith(u'\r') && (k + 1 < rows.size() || finalLineEnd)) --to;
    row = row.left(from) + newValue + row.mid(to);
  } else if (h >= 0) {
    const int at = parsed.appendPoint(h);
    if (at == rows.size()) endLastRow();
    rows.insert(at, keyLine);
  } else {
    endLastRow();
    if (!rows.isEmpty() && !trimBlanks(rows.last()).isEmpty()) rows << eol;
    rows << u'[' + section + u']' + eol << keyLine;
  }
  text.units = rows.join(u'\n') + (ended ? QStringLiteral("\n") : QString());
  const QByteArray result = text.bytes();

  // The edit must read back as meant, and must not change how the rest of
  // the file reads (a Latin-1 file that became valid UTF-8 would).
  IniFile check{QString()};
  check.setBytes(result);
  if (check.readString(section, key, QString()) != value || detectEncoding(result) != encoding)
    return refuse(QStringLiteral("the new value of %1/%2 would not read back as written").arg(section, key));
  return result;
}

bool IniFile::saveValue(const QString& section, const QString& key, const QString& value) {
  fLastError.clear();
  const std::optional<QByteArray> bytes = readFile();
  if (!bytes) return false;
  QString why;
  const std::optional<QByteArray> changed = withValue(*bytes, section, key, value, &why);
  if (!changed) {
    fLastError = QStringLiteral("cannot change %1: %2").arg(fFileName, why);
    return false;
  }
  if (!writeFile(*changed)) return false;
  setBytes(*changed);
  return true;
}
