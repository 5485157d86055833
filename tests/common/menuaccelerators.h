#pragma once
// Accelerators of a window's menus: within one menu (a popup menu or a menu
// bar) no two items may answer the same Alt+letter.
#include <QAction>
#include <QHash>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QStringList>
#include <QWidget>

namespace testmenus {

// "menu: Alt+X: first item, second item" for every letter that two or more
// items of one menu under window share; empty when every menu is clean.
inline QStringList duplicateAccelerators(const QWidget* window) {
  QList<QWidget*> menus;
  for (QMenu* m : window->findChildren<QMenu*>()) menus << m;
  for (QMenuBar* b : window->findChildren<QMenuBar*>()) menus << b;
  QStringList clashes;
  for (QWidget* menu : menus) {
    QHash<QString, QStringList> byKey;
    QStringList keys;  // in menu order, for a stable message
    for (QAction* a : menu->actions()) {
      if (a->isSeparator()) continue;
      const QString key = QKeySequence::mnemonic(a->text()).toString();
      if (key.isEmpty()) continue;
      if (!byKey.contains(key)) keys << key;
      byKey[key] << a->text();
    }
    for (const QString& key : keys)
      if (byKey.value(key).size() > 1)
        clashes << QStringLiteral("%1: %2: %3").arg(menu->objectName(), key, byKey.value(key).join(QStringLiteral(", ")));
  }
  return clashes;
}

} // namespace testmenus
