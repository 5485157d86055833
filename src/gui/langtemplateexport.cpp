/*
 * Makes a translation template for a window. It finds the window's direct child named "lng" and
 * appends to its script an empty line for each target that lang::templateAdditions reports as
 * missing. The two filters passed there skip main-menu items the script already reaches and skip
 * edit boxes. After the editor confirms, the script is written to the template file. Each outcome
 * is reported as a TemplateExport value, and the messages go through the dialogs passed in.
 */
#include "gui/langtemplateexport.h"

#include "gui/filenameedit.h"
#include "gui/scripteditor.h"
#include "lang/langtemplate.h"
#include "lang/multilanguage.h"
#include "lang/scriptfile.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

namespace {

// The top-level items of a main menu bar; an item that the script reaches
// by its own name (a named action or menu), and a separator, need no line.
std::optional<QStringList> mainMenuItems(QObject* component) {
  // Anything other than a menu bar gets no list, so this filter has no opinion on it.
  auto* bar = qobject_cast<QMenuBar*>(component);
  if (!bar)
    return std::nullopt;
  QStringList covered;
  for (QAction* a : bar->actions()) {
    QString name = a->objectName();
    // An unnamed action takes its menu's name, and a separator becomes "-". Example: a menu named
    // "mnuFile" and a separator give {"mnuFile", "-"}.
    if (name.isEmpty() && a->menu())
      name = a->menu()->objectName();
    if (a->isSeparator())
      name = QStringLiteral("-");
    covered << name;
  }
  return covered;
}

// Edit boxes: their text is what the user typed.
bool isInput(QObject* component) {
  return qobject_cast<QLineEdit*>(component) || qobject_cast<QAbstractSpinBox*>(component) ||
         qobject_cast<QTextEdit*>(component) || qobject_cast<QPlainTextEdit*>(component) ||
         qobject_cast<QComboBox*>(component) || qobject_cast<FileNameEdit*>(component);
}

TMultilanguage* languageOf(QWidget* window) {
  // Only direct children are searched, with the name compared case-insensitively. The first match
  // decides: if it is not a TMultilanguage, the answer is nullptr.
  for (QObject* c : window->children()) {
    if (c->objectName().compare(QLatin1String("lng"), Qt::CaseInsensitive) == 0)
      return qobject_cast<TMultilanguage*>(c);
  }
  return nullptr;
}

} // namespace

bool generateTemplate(TMultilanguage* lng, QWidget* window, const EditScriptFn& edit) {
  QStringList script = lng->Script();
  // The additions are computed against the current script, so only targets it does not yet name
  // are appended.
  script += lang::templateAdditions(script, window, {mainMenuItems, isInput});
  // Stored before the editor opens, so the additions survive a cancelled editor.
  lng->replaceScript(script);
  if (!edit(script, window))
    return false;
  // The confirmed editor content replaces the script.
  lng->replaceScript(script);
  return true;
}

TemplateExport exportLanguageTemplate(QWidget* window, const LangToolDialogs& dialogs, const EditScriptFn& edit) {
  if (!window)
    return TemplateExport::NoWindow;
  // The class name serves both the first message and the template's file name.
  const QString className = QString::fromLatin1(window->metaObject()->className());
  dialogs.message(QStringLiteral("Classname: ") + className);
  TMultilanguage* lng = languageOf(window);
  if (!lng) {
    dialogs.message(QStringLiteral("Keine Language - Komponente vorhanden!"));
    return TemplateExport::NoLanguage;
  }
  if (!generateTemplate(lng, window, edit))
    return TemplateExport::Cancelled;
  const QString path = lang::templateFilePath(className);
  const QString folder = QFileInfo(path).path();
  // No folder is created; a missing folder is reported by its absolute path and counts as
  // WriteFailed.
  if (!QDir(folder).exists()) {
    dialogs.error(QStringLiteral("Die Datei \"%1\" kann nicht erstellt werden: der Ordner \"%2\" fehlt.")
                      .arg(path, QDir(folder).absolutePath()));
    return TemplateExport::WriteFailed;
  }
  QString error;
  // The script written is the component's script after editing, not the local copy.
  if (!lang::writeTemplateFile(path, lng->Script(), &error)) {
    dialogs.error(error);
    return TemplateExport::WriteFailed;
  }
  return TemplateExport::Written;
}

void exportLanguageTemplate(QWidget* window) {
  const LangToolDialogs dialogs = LangToolDialogs::real(window);
  // The outcome is dropped; every message has already been shown through the real dialogs.
  exportLanguageTemplate(window, dialogs, [](QStringList& script, QWidget* root) { return editScript(script, root); });
}
