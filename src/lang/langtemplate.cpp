#include "lang/langtemplate.h"

#include "lang/langtarget.h"

#include <string_view>

namespace lang {

namespace {

bool isTranslation(const QObject* o) { return o->inherits("TMultilanguage"); }

bool carriesOwnTranslation(const QObject* o) {
  for (const QObject* c : o->children()) {
    if (isTranslation(c))
      return true;
  }
  return false;
}

// Qt's internal objects (named "qt_...") are no controls of the window and
// their insides are Qt's, except these, where Qt keeps the window's own
// controls: the pages of a tab widget, the contents of a scroll area.
bool holdsOwnControls(const QString& name) {
  return name == QLatin1String("qt_tabwidget_stackedwidget") || name == QLatin1String("qt_scrollarea_viewport");
}

void collect(QObject* parent, QObjectList& out) {
  for (QObject* c : parent->children()) {
    const QString name = c->objectName();
    if (isTranslation(c) || isQtDialog(c))
      continue;
    if (name.startsWith(QLatin1String("qt_"))) {
      if (holdsOwnControls(name))
        collect(c, out);
      continue;
    }
    if (!name.isEmpty())
      out.append(c);
    if (!carriesOwnTranslation(c))
      collect(c, out);
  }
}

} // namespace

QStringList templateSections() {
  return {QStringLiteral("[german]"), QStringLiteral("[french]"), QStringLiteral("[italian]"),
          QStringLiteral("[english]"), QStringLiteral("[czech]")};
}

bool namesTarget(const QStringList& script, const QString& target) {
  const QString probe = target + QLatin1Char(' ');
  for (const QString& line : script) {
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (eq >= 0 && line.left(eq).compare(probe, Qt::CaseInsensitive) == 0)
      return true;
  }
  return false;
}

QObjectList namedComponents(QObject* window) {
  QObjectList out;
  if (window)
    collect(window, out);
  return out;
}

QStringList templateAdditions(const QStringList& script, QObject* window, const TemplateHooks& hooks) {
  QStringList all = script;
  QStringList added;
  auto add = [&](const QString& target) {
    if (namesTarget(all, target))
      return;
    const QString line = target + QStringLiteral(" = ''");
    all.append(line);
    added.append(line);
  };
  if (script.isEmpty()) {
    added = templateSections();
    all = added;
  }
  if (!window)
    return added;
  add(QStringLiteral("Caption"));
  for (QObject* c : namedComponents(window)) {
    const QString name = c->objectName();
    for (const char* property : {"Caption", "Hint"}) {
      const QString target = name + QLatin1Char('.') + QLatin1String(property);
      // The component found by its name must be this one (names repeat in
      // nested widgets; the script reaches only the nearest).
      if (resolveTarget(window, target).object != c)
        continue;
      if (property == std::string_view("Caption") && hooks.isInput && hooks.isInput(c))
        continue;
      const auto p = findProperty(c, QLatin1String(property), false);
      // Every widget has a window title, but only a window shows it.
      if (!p || (p->meta.isValid() && qstrcmp(p->meta.name(), "windowTitle") == 0))
        continue;
      add(target);
    }
    if (!hooks.mainMenuItems)
      continue;
    if (const auto items = hooks.mainMenuItems(c)) {
      for (int i = 0; i < items->size(); ++i) {
        if (!items->at(i).isEmpty())
          continue;  // its own name reaches it, or a separator
        add(QStringLiteral("%1.Items[%2].Caption").arg(name).arg(i));
      }
    }
  }
  return added;
}

QString templateFilePath(const QString& className) {
  return QStringLiteral("lng/created/%1.ini").arg(className);
}

} // namespace lang
