#include "config/inifile.h"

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

// The file a save writes for `path`: `path` itself, or where its chain of
// symbolic links ends (a relative link counts from the link's own folder).
// nullopt for a chain that does not end (a loop, or longer than the system
// follows).
std::optional<QString> finalTarget(const QString& path) {
  constexpr int kMaxLinks = 40; // as the kernel's limit for a path
  QString target = path;
  for (int links = 0;; ++links) {
    const QFileInfo fi(target);
    if (!fi.isSymLink()) return target;
    if (links == kMaxLinks) return std::nullopt;
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(QFile::encodeName(target).constData(), buf, sizeof buf);
    if (n <= 0 || size_t(n) >= sizeof buf) return target;
    const QString next = QFile::decodeName(QByteArray(buf, n));
    target = QDir::cleanPath(QDir(fi.absolutePath()).absoluteFilePath(next));
  }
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

bool IniFile::reload() {
  fLines.clear();
  fLastError.clear();
  QFile f(fFileName);
  if (!f.exists()) return true;
  if (!f.open(QIODevice::ReadOnly)) {
    fLastError = QStringLiteral("cannot read %1: %2").arg(fFileName, f.errorString());
    return false;
  }
  const QByteArray bytes = f.readAll();
  if (f.error() != QFileDevice::NoError) {
    fLastError = QStringLiteral("cannot read %1: %2").arg(fFileName, f.errorString());
    return false;
  }
  setBytes(bytes);
  return true;
}

void IniFile::setBytes(const QByteArray& bytes) {
  QString text;
  if (bytes.startsWith("\xEF\xBB\xBF")) {
    text = QString::fromUtf8(bytes.mid(3));
  } else if (bytes.startsWith("\xFF\xFE")) {
    QStringDecoder d(QStringDecoder::Utf16LE);
    text = d(bytes.mid(2));
  } else if (bytes.startsWith("\xFE\xFF")) {
    QStringDecoder d(QStringDecoder::Utf16BE);
    text = d(bytes.mid(2));
  } else {
    QStringDecoder d(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    text = d(bytes);
    if (d.hasError()) text = QString::fromLatin1(bytes);
  }

  fLines.clear();
  const QStringList rows = text.split(u'\n');
  for (qsizetype r = 0; r < rows.size(); ++r) {
    QString row = rows[r];
    if (r == rows.size() - 1 && row.isEmpty()) break; // the final line end
    if (row.endsWith(u'\r')) row.chop(1);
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
    text += u'\n';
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

bool IniFile::save() {
  fLastError.clear();
  // A configuration reached through symbolic links is written where the
  // last of them points, so every link stays a link.
  const std::optional<QString> target = finalTarget(fFileName);
  if (!target) {
    fLastError = QStringLiteral("cannot write %1: %2")
                     .arg(fFileName, QString::fromLocal8Bit(std::strerror(ELOOP)));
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
  const QByteArray bytes = toBytes();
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

void IniFile::writeString(const QString& section, const QString& key, const QString& value) {
  Line kl;
  kl.kind = Line::Kind::Key;
  kl.value = encodeValue(value);

  int h = findSection(section);
  if (h < 0) {
    if (!fLines.empty() && !trimBlanks(lineText(fLines.back())).isEmpty()) fLines.push_back(Line{});
    Line sl;
    sl.kind = Line::Kind::Section;
    sl.name = section;
    fLines.push_back(sl);
    kl.name = key;
    fLines.push_back(kl);
    return;
  }
  const int k = findKey(h, key);
  if (k >= 0) {
    Line& l = fLines[size_t(k)];
    kl.name = l.name; // keep the spelling found in the file
    l = kl;
    return;
  }
  // Append after the section's last key (before blank lines and comments
  // that separate it from the next section).
  int at = h + 1;
  const int end = sectionEnd(h);
  for (int i = h + 1; i < end; ++i)
    if (fLines[size_t(i)].kind == Line::Kind::Key) at = i + 1;
  kl.name = key;
  fLines.insert(fLines.begin() + at, kl);
}

void IniFile::writeInteger(const QString& section, const QString& key, int value) {
  writeString(section, key, QString::number(value));
}

void IniFile::writeBool(const QString& section, const QString& key, bool value) {
  writeString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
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
