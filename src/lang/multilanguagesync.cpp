/*
 * Keeps every translation component of the running application on one language and moves their
 * scripts in and out as text. setLanguage stores the language, makes sure the message catalogue
 * exists, then translates each component found by walking the application's objects. SaveLanguage
 * and LoadLanguage are reverse routes. SaveLanguage writes one section per component, headed by
 * its dotted owner path. LoadLanguage resolves each such path back to a component and appends its
 * lines under a header for the given language. The object registers itself as a component when
 * built and leaves when destroyed.
 */
#include "lang/multilanguagesync.h"

#include "lang/konstanten.h"
#include "lang/langregistry.h"
#include "lang/langscript.h"
#include "lang/multilanguage.h"

#include <QPointer>

TMultilanguageSync::TMultilanguageSync(QObject* parent) : QObject(parent) {
  setObjectName(QStringLiteral("lngSync"));
  lang::enterComponent(this);
}

TMultilanguageSync::~TMultilanguageSync() { lang::leaveComponent(this); }

void TMultilanguageSync::setLanguage(const QString& lang) {
  fLanguage = lang;
  // The catalogue must exist before the first language is set, so that it
  // is translated (and Qt's own texts follow it) together with the windows.
  ensureMessageCatalogue();
  translateAll();
}

void TMultilanguageSync::translateAll() {
  // Components are gathered first and translated only after the walk, so translating never runs
  // while the tree is being walked; a QPointer turns a component deleted in between into null,
  // which the loop skips.
  QList<QPointer<TMultilanguage>> components;
  lang::walkApplication([&](QObject* o) {
    if (auto* lng = qobject_cast<TMultilanguage*>(o)) {
      components.append(lng);
      return false;
    }
    return true;
  });
  for (const auto& lng : components) {
    if (lng)
      lng->Translate();
  }
}

void TMultilanguageSync::SaveLanguage(const QString& language, QStringList& script) const {
  script.clear();
  lang::walkApplication([&](QObject* o) {
    auto* lng = qobject_cast<TMultilanguage*>(o);
    if (!lng)
      return true;
    // The path grows outward from the component: a component "lng" owned by "panel", owned by
    // window "main", gets "main.panel.lng", the form resolveFromApplication reads back.
    QString path = lng->objectName();
    for (QObject* owner = lng->parent(); owner; owner = owner->parent())
      path.prepend(owner->objectName() + QLatin1Char('.'));
    script.append(QString());
    script.append(QLatin1Char('[') + path + QLatin1Char(']'));
    QStringList lines;
    // Only the section named `language` is taken from the component's own script.
    lang::selectSection(lng->Script(), lines, language);
    script.append(lines);
    return false;
  });
}

namespace {
// A component path from the application: the first step among the
// application's own objects, each further step among the owned objects.
QObject* resolveFromApplication(const QString& path) {
  const QStringList steps = path.split(QLatin1Char('.'));
  QObject* current = nullptr;
  for (QObject* root : lang::applicationRoots()) {
    // An empty first step never matches, so an empty path or one starting with "." resolves to
    // nothing.
    if (!steps.first().isEmpty() && root->objectName().compare(steps.first(), Qt::CaseInsensitive) == 0) {
      current = root;
      break;
    }
  }
  if (!current)
    return nullptr;
  // A step with no child of that name sets current to null and ends the loop, so a partly matching
  // path yields nullptr.
  for (qsizetype i = 1; i < steps.size() && current; ++i) {
    QObject* next = nullptr;
    if (!steps.at(i).isEmpty()) {
      for (QObject* c : current->children()) {
        if (c->objectName().compare(steps.at(i), Qt::CaseInsensitive) == 0) {
          next = c;
          break;
        }
      }
    }
    current = next;
  }
  return current;
}
} // namespace

void TMultilanguageSync::LoadLanguage(const QString& language, const QStringList& script) const {
  QStringList seen;
  for (const QString& raw : script) {
    const QString line = lang::trimLine(raw);
    if (!line.startsWith(QLatin1Char('[')))
      continue;
    const QString name = lang::sectionName(line);
    // Only the first header of each path, compared case-blind, is acted on; later repeats are
    // skipped.
    if (seen.contains(name, Qt::CaseInsensitive))
      continue;
    seen.append(name);
    auto* lng = qobject_cast<TMultilanguage*>(resolveFromApplication(name));
    if (!lng)
      continue;
    QStringList lines;
    lang::selectSection(script, lines, name);
    // The two prepends run in reverse order, so the appended block is an empty line, then
    // "[language]", then the section's lines, the same shape as a block written by SaveLanguage.
    lines.prepend(QLatin1Char('[') + language + QLatin1Char(']'));
    lines.prepend(QString());
    lng->appendScript(lines);
  }
}
