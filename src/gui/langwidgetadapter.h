#pragma once
// Teaches the language scripts the widgets: the title of a window, the text
// of a tab page, the items of list and combo boxes, the actions of menus and
// tool bars as collections, and the palette's colours by their script names.
#include <QString>

class QWidget;
class TMultilanguage;

// Registers the widget hooks with the script engine (once; later calls do
// nothing). Call at start-up, before the first window is created.
void installLangWidgetAdapter();

// Gives a window whose form is set up its translation component "lng" with
// the script compiled in at scriptResource, and translates it at once. Call
// after setupUi and before the window's own creation code.
TMultilanguage* attachLanguage(QWidget* window, const QString& scriptResource);
