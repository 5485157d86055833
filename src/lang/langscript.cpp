/*
 * Parses language scripts: it splits text into lines, trims them, and reads section headers and
 * assignments. selectSection reduces a script to one language's content lines, which findValue
 * then searches by target; parseAssignment gives the value in the form a property receives.
 */
#include "lang/langscript.h"

#include <QFile>

namespace lang {

QString trimLine(const QString& line) {
  qsizetype begin = 0;
  qsizetype end = line.size();
  // Example: "\t Caption = x\r" keeps "Caption = x", since tab and CR are both below 32.
  while (begin < end && line.at(begin).unicode() <= 32)
    ++begin;
  while (end > begin && line.at(end - 1).unicode() <= 32)
    --end;
  return line.mid(begin, end - begin);
}

bool parseAssignment(const QString& line, Assignment& out) {
  const qsizetype eq = line.indexOf(QLatin1Char('='));
  if (eq < 0)
    return false;
  out.target = trimLine(line.left(eq));
  QString value = trimLine(line.mid(eq + 1));
  const QChar quote = QLatin1Char('\'');
  // A lone quote is both the first and the last character, so it counts as an empty quoted value:
  // "'" gives empty, "'Ok'" gives Ok.
  if (value.size() == 1 && value.at(0) == quote) {
    value.clear();
  } else if (value.size() >= 2 && value.front() == quote && value.back() == quote) {
    value = value.mid(1, value.size() - 2);
  }
  // Only a lower-case n after the backslash breaks the line; there is no
  // escape for the backslash itself.
  value.replace(QStringLiteral("\\n"), QStringLiteral("\r\n"), Qt::CaseSensitive);
  out.value = value;
  return true;
}

QString sectionName(const QString& trimmedHeader) {
  const qsizetype close = trimmedHeader.indexOf(QLatin1Char(']'));
  if (close < 0)
    return QString();
  return trimmedHeader.mid(1, close - 1);
}

void selectSection(const QStringList& script, QStringList& dest, const QString& language) {
  dest.clear();
  const QString wanted = language.toLower();
  bool inSection = wanted.isEmpty();  // lines before the first header
  for (const QString& raw : script) {
    const QString line = trimLine(raw);
    if (line.isEmpty())
      continue;
    if (line.front() == QLatin1Char('[')) {
      // Every header resets the state, so a section that appears twice is collected twice, its
      // later lines appended after the earlier ones.
      inSection = sectionName(line).toLower() == wanted;
      continue;
    }
    if (line.front() == QLatin1Char(';'))
      continue;
    if (inSection)
      dest.append(line);
  }
}

QString findValue(const QStringList& lines, const QString& name) {
  Assignment a;
  for (const QString& raw : lines) {
    // Cheap pre-check: the target is the text before the first "=".
    const qsizetype eq = raw.indexOf(QLatin1Char('='));
    if (eq < 0)
      continue;
    // A value that contains "=" still matches, since both here and in parseAssignment the target
    // ends at the first "=".
    if (trimLine(raw.left(eq)) != name)
      continue;
    if (parseAssignment(trimLine(raw), a))
      return a.value;
  }
  return QString();
}

QStringList splitScriptText(const QString& text) {
  // Splitting at LF and chopping one trailing CR handles CR LF and LF files alike; an empty text
  // ends up as an empty list.
  QStringList lines = text.split(QLatin1Char('\n'));
  for (QString& l : lines) {
    if (l.endsWith(QLatin1Char('\r')))
      l.chop(1);
  }
  if (!lines.isEmpty() && lines.back().isEmpty())
    lines.removeLast();  // the final line break ends the last line
  return lines;
}

QStringList loadScriptResource(const QString& resourcePath) {
  QFile f(resourcePath);
  if (!f.open(QIODevice::ReadOnly))
    return {};
  return splitScriptText(QString::fromUtf8(f.readAll()));
}

} // namespace lang
