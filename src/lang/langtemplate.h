#pragma once
// The language template of a window: its script completed by an empty
// assignment for every caption and hint that the script does not name yet,
// so that a translator sees every text of the window.
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace lang {

// The sections an empty script receives, in this order.
QStringList templateSections();

// Whether a line of the script names target: its text before the first
// "=", as written (so with the blank before "="), equals the target and one
// blank, case-blind. Lines of every section count.
bool namesTarget(const QStringList& script, const QString& target);

// The window's named objects in ownership order (depth first), without the
// translation component, Qt's internal objects and Qt's own dialogs, but
// with the controls that Qt keeps below its internals (tab pages, scroll
// area contents); a nested window with a translation of its own is listed
// but not searched through.
QObjectList namedComponents(QObject* window);

// What the widgets layer tells the template about its objects.
struct TemplateHooks {
  // For a main menu bar: one entry per top-level item, empty when the item
  // needs a line, else the name under which the window already reaches its
  // caption (a named action or menu) or "-" for a separator. For any other
  // object: nothing.
  std::function<std::optional<QStringList>(QObject* component)> mainMenuItems;
  // Whether the object's text is what the user types (an edit box), which
  // is no caption to translate.
  std::function<bool(QObject* component)> isInput;
};

// The lines the template appends to script for window: the five sections
// when the script is empty; "Caption = ''" for the window; per component
// "%s.Caption = ''" and "%s.Hint = ''" where the component has that text
// (a widget's window title and an edit box's text are no captions); per
// top-level item i of a main menu bar that its own name does not reach
// "%s.Items[i].Caption = ''". Only targets that no line (also no line
// appended before) names.
QStringList templateAdditions(const QStringList& script, QObject* window, const TemplateHooks& hooks = {});

// Where the export writes a window's template: "lng/created/<class>.ini",
// relative to the working directory.
QString templateFilePath(const QString& className);

} // namespace lang
