#pragma once
// The language template export (Ctrl+Shift+Alt+M): the script of the
// active window, completed by an empty line for every caption and hint it
// does not name yet, goes through the script editor and, when confirmed,
// into "lng/created/<class>.ini" below the working directory.
#include <QString>
#include <QStringList>

#include <functional>

#include "gui/langtooldialogs.h"

class QWidget;
class TMultilanguage;

// Opens the editor on a script for a window; true when confirmed (the script
// then holds the editor's content).
using EditScriptFn = std::function<bool(QStringList& script, QWidget* root)>;

enum class TemplateExport { NoWindow, NoLanguage, Cancelled, Written, WriteFailed };

// Appends the missing targets to the component's script (kept even when the
// editor is cancelled; the window is not translated again) and opens the
// editor on it; a confirmed editor's content becomes the script. Answers
// the editor's result.
bool generateTemplate(TMultilanguage* lng, QWidget* window, const EditScriptFn& edit);

// The whole export on window: "Classname: ...", the component "lng", the
// template and, when confirmed, the file. A file that cannot be written is
// reported through dialogs.error; the script keeps its changes.
TemplateExport exportLanguageTemplate(QWidget* window, const LangToolDialogs& dialogs, const EditScriptFn& edit);

// The same with real dialogs and the real editor (what the key does).
void exportLanguageTemplate(QWidget* window);
