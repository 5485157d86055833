#pragma once
// Qt's own texts (standard buttons, key names in shortcuts, file and font
// dialog captions) taken from the message catalogue: a QTranslator answers
// Qt's translation contexts from 92 named text slots.
#include <QString>
#include <QStringList>

namespace lang {

// The 92 names of the texts that follow the catalogue, in the order in which
// they are overridden.
const QStringList& libraryTextNames();

// Stores text in the slot of `name` and makes Qt show it from now on
// (installs the translator on first use and tells open windows to update).
void setResourceText(const QString& name, const QString& text);

// The text currently in the slot of `name` (empty before the first override).
QString libraryText(const QString& name);

// Re-installs the translator so that open widgets re-read their texts.
void refreshLibraryTranslator();

// Loads Qt's own translation (qtbase_<code>.qm from Qt's translations
// folder) for one of the program's language names ("german", "french",
// ...) in place of the one loaded before; the catalogue's texts stay in
// front of it once refreshLibraryTranslator ran. An unknown language, or
// one whose file is missing, leaves Qt's English. Answers whether a
// translation is loaded.
bool setQtLanguage(const QString& language);

// The file setQtLanguage loads for a language name; empty for none.
QString qtTranslationFile(const QString& language);

} // namespace lang
