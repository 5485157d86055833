/*
 * Implements a window's translation component. It keeps the script, picks the current language's
 * lines with lang::selectSection, and applies each assignment to the parent window through
 * lang::applyValue. The language comes from the first synchronisation component in the application
 * unless NoSync is set. The selected lines sit under a read-write lock, so GetValue and fSelected
 * read a consistent copy.
 */
#include "lang/multilanguage.h"

#include "lang/langregistry.h"
#include "lang/langscript.h"
#include "lang/langtarget.h"
#include "lang/multilanguagesync.h"

#include <QDebug>

TMultilanguage::TMultilanguage(QObject* owner) : QObject(owner) {
  setObjectName(QStringLiteral("lng"));
  lang::enterComponent(this);
}

TMultilanguage::TMultilanguage(QObject* owner, const QString& scriptResource) : TMultilanguage(owner) {
  fScript = lang::loadScriptResource(scriptResource);
  // A missing resource only warns; the component stays usable with an empty script.
  if (fScript.isEmpty())
    qWarning("Language script %s is missing or empty", qPrintable(scriptResource));
}

TMultilanguage::~TMultilanguage() { lang::leaveComponent(this); }

TMultilanguage* TMultilanguage::attach(QObject* window, const QString& scriptResource) {
  auto* lng = new TMultilanguage(window, scriptResource);
  // The first pass runs at once, before the caller's own setup code continues.
  lng->Loaded();
  return lng;
}

void TMultilanguage::setScript(const QStringList& lines) {
  fScript = lines;
  Translate();
}

void TMultilanguage::appendScript(const QStringList& lines) { fScript.append(lines); }

QString TMultilanguage::Language() const {
  if (!fNoSync) {
    if (TMultilanguageSync* sync = lang::findSync())
      return sync->language();
  }
  return fLanguage;
}

void TMultilanguage::setLanguage(const QString& lang) {
  // The own language is stored even when a synchronisation component takes over, so it is what
  // Language() answers once NoSync is set. When a synchronisation component exists, no pass runs
  // here.
  fLanguage = lang;
  if (!fNoSync) {
    if (TMultilanguageSync* sync = lang::findSync()) {
      sync->setLanguage(lang);
      return;
    }
  }
  Translate();
}

bool TMultilanguage::Translate() {
  // A nested call reports success without a pass, so a line that changes this component's language
  // or script cannot recurse.
  if (fTranslating)
    return true;
  fTranslating = true;
  const bool ok = applySelectedSection();
  fTranslating = false;
  if (ok)
    emit OnTranslate(this);
  return ok;
}

bool TMultilanguage::applySelectedSection() {
  QStringList selected;
  lang::selectSection(fScript, selected, Language());
  {
    QWriteLocker lock(&fSelectedLock);
    // The lines are stored before any of them is applied, so GetValue sees the new language even
    // when the pass stops on an error.
    fSelectedLines = selected;
  }
  fLastError.clear();
  QObject* window = root();
  if (!window)
    return true;
  lang::Assignment a;
  for (const QString& line : selected) {
    if (!lang::parseAssignment(line, a) || a.value.isEmpty())
      continue;  // an empty value keeps whatever the target shows
    const QString error = lang::applyValue(window, a.target, a.value);
    if (!error.isEmpty()) {
      fLastError = error;
      qWarning("Translation of %s stopped: %s", qPrintable(window->objectName()), qPrintable(error));
      return false;
    }
  }
  return true;
}

QString TMultilanguage::GetValue(const QString& aname) const {
  QReadLocker lock(&fSelectedLock);
  return lang::findValue(fSelectedLines, aname);
}

QStringList TMultilanguage::fSelected() const {
  QReadLocker lock(&fSelectedLock);
  return fSelectedLines;
}

namespace lang {
TMultilanguageSync* findSync() {
  TMultilanguageSync* found = nullptr;
  walkApplication([&](QObject* o) {
    // Once a component is found, the callback answers false for every further object, so the first
    // one in walk order is kept.
    if (found)
      return false;
    if (auto* s = qobject_cast<TMultilanguageSync*>(o)) {
      found = s;
      return false;
    }
    return true;
  });
  return found;
}
} // namespace lang
