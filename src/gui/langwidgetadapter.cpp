/*
 * Teaches the language script engine about Qt widgets through three hooks. The property hook
 * answers "Caption" (a window title, or the tab or tool box text of a page) and "Items" (combo and
 * list box entries) with read/write accessors. The collection hook exposes pages and actions as
 * object lists. The colour hook maps script colour names to the palette or to Qt colour names.
 * Names are compared case-insensitively. Registration happens once, and attachLanguage makes sure
 * it has happened before a component is attached.
 */
#include "gui/langwidgetadapter.h"

#include "lang/langtarget.h"
#include "lang/langvalue.h"
#include "lang/multilanguage.h"

#include <QAbstractButton>
#include <QActionGroup>
#include <QApplication>
#include <QColor>
#include <QComboBox>
#include <QListWidget>
#include <QMenu>
#include <QPalette>
#include <QStackedWidget>
#include <QTabWidget>
#include <QToolBox>
#include <QWidget>

#include <mutex>

namespace {

// Case-insensitive, so "caption" and "CAPTION" both match "Caption".
bool is(const QString& name, const char* scriptName) {
  return name.compare(QLatin1String(scriptName), Qt::CaseInsensitive) == 0;
}

// Wraps a getter and setter as a string-typed target whose write always reports success.
lang::TargetProperty textProperty(QObject* obj, std::function<QString()> read,
                                  std::function<void(const QString&)> write) {
  lang::TargetProperty p;
  p.object = obj;
  p.virtualType = QMetaType::QString;
  p.read = [read] { return QVariant(read()); };
  p.write = [write](const QVariant& v) {
    write(v.toString());
    return true;
  };
  return p;
}

lang::TargetProperty itemsProperty(QObject* obj, std::function<QStringList()> read,
                                   std::function<void(const QStringList&)> write) {
  lang::TargetProperty p;
  p.object = obj;
  p.virtualType = QMetaType::QStringList;
  p.read = [read] { return QVariant(read()); };
  p.write = [write](const QVariant& v) {
    write(v.toStringList());
    return true;
  };
  return p;
}

// The caption of a page is the text of its tab (or tool box item).
std::optional<lang::TargetProperty> pageCaption(QWidget* w) {
  // Walks up the ancestors to the nearest tab widget or tool box, stopping at the window. A widget
  // inside a page is not itself a page, so indexOf gives -1 and there is no caption; the walk does
  // not continue past that container.
  for (QWidget* up = w->parentWidget(); up; up = up->parentWidget()) {
    if (auto* tabs = qobject_cast<QTabWidget*>(up)) {
      if (tabs->indexOf(w) < 0)
        return std::nullopt;
      // The index is looked up on every read and write, so the tab's current position is always
      // used.
      return textProperty(
          w, [tabs, w] { return tabs->tabText(tabs->indexOf(w)); },
          [tabs, w](const QString& t) { tabs->setTabText(tabs->indexOf(w), t); });
    }
    if (auto* box = qobject_cast<QToolBox*>(up)) {
      if (box->indexOf(w) < 0)
        return std::nullopt;
      return textProperty(
          w, [box, w] { return box->itemText(box->indexOf(w)); },
          [box, w](const QString& t) { box->setItemText(box->indexOf(w), t); });
    }
    if (up->isWindow())
      break;
  }
  return std::nullopt;
}

// No answer (nullopt) for non-widgets and for names other than the two handled here.
std::optional<lang::TargetProperty> widgetProperty(QObject* obj, const QString& name) {
  auto* w = qobject_cast<QWidget*>(obj);
  if (!w)
    return std::nullopt;
  if (is(name, "Caption")) {
    if (qobject_cast<QMenu*>(w))
      return std::nullopt;  // a popup, yet its caption is its title
    // A top-level window's caption is its windowTitle property, reached through the meta-object.
    if (w->isWindow()) {
      lang::TargetProperty p;
      p.object = w;
      p.meta = w->metaObject()->property(w->metaObject()->indexOfProperty("windowTitle"));
      return p;
    }
    if (qobject_cast<QAbstractButton*>(w))
      return std::nullopt;  // its text, the general rule
    // Any other widget has a caption only as a tab or tool box page.
    return pageCaption(w);
  }
  if (is(name, "Items")) {
    if (auto* combo = qobject_cast<QComboBox*>(w)) {
      return itemsProperty(
          w,
          [combo] {
            QStringList items;
            for (int i = 0; i < combo->count(); ++i)
              items.append(combo->itemText(i));
            return items;
          },
          [combo](const QStringList& items) {
            // The old selection is kept if it is still in range, otherwise it is cleared. Example:
            // index 3 with a new list of 2 items gives -1.
            const int current = combo->currentIndex();
            combo->clear();
            combo->addItems(items);
            combo->setCurrentIndex(current < combo->count() ? current : -1);
          });
    }
    if (auto* list = qobject_cast<QListWidget*>(w)) {
      return itemsProperty(
          w,
          [list] {
            QStringList items;
            for (int i = 0; i < list->count(); ++i)
              items.append(list->item(i)->text());
            return items;
          },
          [list](const QStringList& items) {
            // Rebuilding the list drops the current selection.
            list->clear();
            list->addItems(items);
          });
    }
  }
  return std::nullopt;
}

std::optional<QObjectList> widgetCollection(QObject* obj, const QString& name) {
  auto toObjects = [](const auto& list) {
    QObjectList out;
    for (auto* o : list)
      out.append(o);
    return out;
  };
  // "Pages" and "Tabs" are synonyms; stacked widgets list their pages too.
  if (is(name, "Pages") || is(name, "Tabs")) {
    if (auto* tabs = qobject_cast<QTabWidget*>(obj)) {
      QObjectList pages;
      for (int i = 0; i < tabs->count(); ++i)
        pages.append(tabs->widget(i));
      return pages;
    }
    if (auto* box = qobject_cast<QToolBox*>(obj)) {
      QObjectList pages;
      for (int i = 0; i < box->count(); ++i)
        pages.append(box->widget(i));
      return pages;
    }
    if (auto* stack = qobject_cast<QStackedWidget*>(obj)) {
      QObjectList pages;
      for (int i = 0; i < stack->count(); ++i)
        pages.append(stack->widget(i));
      return pages;
    }
  }
  if (is(name, "Items") || is(name, "Actions")) {
    // Menus, menu bars and tool bars list their entries as actions; a
    // sub-menu appears as its menu action, whose text is the menu's title.
    if (auto* group = qobject_cast<QActionGroup*>(obj))
      return toObjects(group->actions());
    auto* w = qobject_cast<QWidget*>(obj);
    // Combo and list boxes are excluded so their "Items" stays the string property above. Every
    // other widget answers its actions, even an empty list.
    if (w && !qobject_cast<QComboBox*>(w) && !qobject_cast<QListWidget*>(w))
      return toObjects(w->actions());
  }
  return std::nullopt;
}

// The palette's colours under the names that scripts use.
std::optional<qint32> paletteColour(const QString& name) {
  struct Entry {
    const char* name;
    QPalette::ColorGroup group;
    QPalette::ColorRole role;
  };
  static const Entry entries[] = {
      {"clBtnFace", QPalette::Active, QPalette::Button},
      {"clBtnText", QPalette::Active, QPalette::ButtonText},
      {"clBtnShadow", QPalette::Active, QPalette::Dark},
      {"clBtnHighlight", QPalette::Active, QPalette::Light},
      {"cl3DDkShadow", QPalette::Active, QPalette::Shadow},
      {"cl3DLight", QPalette::Active, QPalette::Midlight},
      {"clWindow", QPalette::Active, QPalette::Base},
      {"clWindowText", QPalette::Active, QPalette::Text},
      {"clWindowFrame", QPalette::Active, QPalette::Shadow},
      {"clMenu", QPalette::Active, QPalette::Window},
      {"clMenuText", QPalette::Active, QPalette::WindowText},
      {"clHighlight", QPalette::Active, QPalette::Highlight},
      {"clHighlightText", QPalette::Active, QPalette::HighlightedText},
      {"clActiveCaption", QPalette::Active, QPalette::Highlight},
      {"clCaptionText", QPalette::Active, QPalette::HighlightedText},
      {"clInfoBk", QPalette::Active, QPalette::ToolTipBase},
      {"clInfoText", QPalette::Active, QPalette::ToolTipText},
      {"clGrayText", QPalette::Disabled, QPalette::Text},
  };
  // The first table entry whose name matches wins. The colour is returned as 24-bit RGB with the
  // alpha dropped.
  for (const Entry& e : entries) {
    if (is(name, e.name)) {
      // Without a GUI application there is no palette, so the name is left unanswered.
      if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return std::nullopt;
      return static_cast<qint32>(QGuiApplication::palette().color(e.group, e.role).rgb() & 0xFFFFFFu);
    }
  }
  // Qt's own colour names ("red", "darkGray", "#abc" is left to the "#" rule).
  if (!name.startsWith(QLatin1Char('#')) && QColor::isValidColor(name))
    return static_cast<qint32>(QColor(name).rgb() & 0xFFFFFFu);
  return std::nullopt;
}

} // namespace

void installLangWidgetAdapter() {
  // call_once makes registration happen exactly once, even with concurrent callers.
  static std::once_flag once;
  std::call_once(once, [] {
    lang::registerPropertyHook(widgetProperty);
    lang::registerCollectionHook(widgetCollection);
    lang::registerColourNameHook(paletteColour);
  });
}

TMultilanguage* attachLanguage(QWidget* window, const QString& scriptResource) {
  // Ensures the hooks exist before the component translates the window.
  installLangWidgetAdapter();
  return TMultilanguage::attach(window, scriptResource);
}
