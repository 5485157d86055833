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

} // namespace lang
