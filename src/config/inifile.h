#pragma once
// The program's INI file: sections in square brackets, "key=value" lines.
//
// Rules:
//  - section and key names are matched without regard to letter case; the
//    first section (and the first key in it) of a given name is the one read
//    and written;
//  - writing a key replaces its value in place or appends the key after the
//    last key of its section; a new section goes to the end of the file,
//    after one blank line; erasing a section removes it with all its keys;
//  - reading a missing file, section or key yields the default; surrounding
//    blanks and one pair of enclosing quotes (" or ') are dropped, and a
//    value is read up to 2047 characters;
//  - integers are written in decimal and read in decimal or in hexadecimal
//    with a "$" or "0x" prefix; anything else, or a number outside the 32-bit
//    range, yields the default; booleans are written "1"/"0" and any integer
//    other than 0 reads as true;
//  - lines the program does not understand (comments, text before the first
//    section) are kept as they are; so is a key line whose value a write
//    leaves unchanged;
//  - writing a whole section (writeSection) gives its key lines the new keys
//    one for one, in place, so comments between them stay where they are.
//
// Encoding: the file is written as UTF-8 without byte-order mark; every line
// keeps the line end it was read with (LF or CR LF), and new lines get the
// line end of the file's first line (LF in a new file). A file is read as UTF-8 (a BOM is allowed), as UTF-16 when it
// starts with a UTF-16 BOM, and as Latin-1 when it is not valid UTF-8, so a
// file edited by hand or brought from elsewhere reads sensibly.
// Every text must come back exactly as it was written, including scrambled
// passwords that may hold any UTF-16 code unit. So a value is written with an
// escape of the form \x{HHHH} (four hex digits, one UTF-16 unit) for:
//  - control characters U+0000..U+001F and U+007F, and U+FFFE, U+FFFF;
//  - a surrogate half that is not part of a valid pair;
//  - a blank at either end of the value (it would be trimmed on reading);
//  - the first character of a value that starts and ends with the same
//    quote (it would be dropped on reading);
//  - a backslash that is followed by "x{" (so an escape never appears by
//    accident).
// Every other backslash is an ordinary character, so Windows paths such as
// C:\data\main.fdb or \\server\share stay readable and editable as they are.
//
// Changes are made in memory and reach the disk with save(), which writes a
// temporary file in the same folder and renames it over the old one.
// saveValue() changes one key of the file on disk instead and leaves every
// other byte of it as it is (encoding and byte-order mark included), through
// the same writer. The
// file holds secrets: it is written with mode 0600, keeping the group bits
// of an existing file that was given to a group (see modeFor), and its
// temporary file never has more. An existing file keeps its owner and group
// (a save by root does not take it over), and a file reached through
// symbolic links is written where the last link points.
#include <sys/types.h>

#include <QByteArray>
#include <QString>
#include <QList>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

class IniFile {
public:
  static constexpr int kMaxValueLength = 2047;

  // Opens the file: reads it if it exists; a missing file is empty.
  explicit IniFile(const QString& fileName);

  QString fileName() const { return fFileName; }

  // Reads the file again, dropping unsaved changes. A missing file counts as
  // empty (true); an unreadable one leaves the content empty and answers
  // false with the reason in lastError().
  bool reload();
  // Writes the content atomically, creating the folder if needed.
  bool save();
  // Sets one key in the file as it is on disk now and writes it back: the
  // value is replaced in its line, or the key added after the last key of
  // its section, or the section added at the end of the file; every other
  // byte stays as it was. Afterwards the content is the new file's. False
  // with lastError() when the file cannot be read or written (then it is
  // unchanged).
  bool saveValue(const QString& section, const QString& key, const QString& value);
  // The edit of saveValue on the bytes of a file: the new bytes, or nothing
  // with the reason in *error.
  static std::optional<QByteArray> withValue(const QByteArray& bytes, const QString& section, const QString& key,
                                             const QString& value, QString* error = nullptr);
  // The mode save() gives a file whose current mode is `existing` (0 when
  // there is none): owner read/write, plus the group's read/write bits of a
  // file that others could not use (0640 stays 0640, 0644 becomes 0600).
  static mode_t modeFor(mode_t existing);
  QString lastError() const { return fLastError; }

  QString readString(const QString& section, const QString& key, const QString& def) const;
  int readInteger(const QString& section, const QString& key, int def) const;
  bool readBool(const QString& section, const QString& key, bool def) const;

  void writeString(const QString& section, const QString& key, const QString& value);
  void writeInteger(const QString& section, const QString& key, int value);
  void writeBool(const QString& section, const QString& key, bool value);

  // Makes the keys of the section exactly `entries` (key and value, in this
  // order): its key lines are rewritten one for one in place (a line whose
  // key and value stay is left untouched), further keys follow the last of
  // them, surplus key lines go; lines that are no keys stay. Later sections
  // of the same name go. No entries: the section is erased.
  void writeSection(const QString& section, const QList<std::pair<QString, QString>>& entries);
  void eraseSection(const QString& section);
  bool sectionExists(const QString& section) const;
  // The names of every section header, in file order, as written (a name
  // that appears twice is listed twice).
  QStringList sectionNames() const;
  // Key names of a section, in file order.
  QStringList readSection(const QString& section) const;
  // The values of a section's keys, in file order (decoded as readString).
  QStringList readSectionValues(const QString& section) const;

  // The file as it would be saved, and parsing from bytes (used by reload).
  QByteArray toBytes() const;
  void setBytes(const QByteArray& bytes);

  // The value codec described above.
  static QString encodeValue(const QString& value);
  static QString decodeValue(const QString& raw);
  // Integer rule: decimal or "$"/"0x" hexadecimal with an optional sign.
  static std::optional<int> parseInteger(const QString& text);

private:
  struct Line {
    enum class Kind { Other, Section, Key };
    Kind kind = Kind::Other;
    QString name;  // section or key name, trimmed
    QString value; // raw text after '=' (keys only)
    QString text;  // the line as read, without its line end; null for lines built here
    bool crlf = false; // ends with CR LF
  };

  // How a file's bytes are text (see Encoding above).
  enum class Encoding { Utf8, Utf8Bom, Utf16LE, Utf16BE, Latin1 };
  static Encoding detectEncoding(const QByteArray& bytes);

  int findSection(const QString& section) const;              // header index or -1
  int sectionEnd(int header) const;                           // index after its last line
  int findKey(int header, const QString& key) const;          // line index or -1
  int appendPoint(int header) const;                          // after the section's last key
  Line newLine(Line::Kind kind, const QString& name, const QString& value = {}) const;
  static QString lineText(const Line& l);
  std::optional<QByteArray> readFile(); // empty for a missing file; nothing (lastError) when unreadable
  bool writeFile(const QByteArray& bytes);

  QString fFileName;
  std::vector<Line> fLines;
  bool fCrLf = false; // the line end of new lines
  QString fLastError;
};
