#pragma once
// Reading language scripts: assignment lines grouped in sections such as
// "[german]". These functions are shared by the translation component, the
// message catalogue and the translators' tools.
#include <QString>
#include <QStringList>

namespace lang {

// Removes every character with a code of 32 or below from both ends (a wider
// notion of white space than QString::trimmed, which keeps control codes).
QString trimLine(const QString& line);

// One assignment "target = value": the target and the value as they apply,
// after quote removal and line-break expansion.
struct Assignment {
  QString target;
  QString value;
};

// Reads one line as an assignment: the text before the first "=" is the
// target, the rest the value (both trimmed). A value enclosed in single
// quotes loses them; a value that is one single quote becomes empty; "\n"
// (lower-case n only) becomes CR LF. Returns false for a line without "=".
bool parseAssignment(const QString& line, Assignment& out);

// The name of a section header line (already trimmed, starting with "["):
// the text up to the first "]", or empty when there is no "]".
QString sectionName(const QString& trimmedHeader);

// Clears dest, then appends every trimmed, non-empty line that is neither a
// header nor a comment and stands in a section called language (names
// compared lower-cased). Lines before the first header form the section
// with the empty name.
void selectSection(const QStringList& script, QStringList& dest, const QString& language);

// The value of the first assignment in lines whose target equals name
// exactly (case-sensitive); empty when there is none.
QString findValue(const QStringList& lines, const QString& name);

// Splits a script text into its lines as written (CR LF or LF).
QStringList splitScriptText(const QString& text);

// Loads a script compiled into the program (a Qt resource path such as
// ":/lang/f_konstanten.lng"), UTF-8. Empty list when the resource is missing.
QStringList loadScriptResource(const QString& resourcePath);

} // namespace lang
