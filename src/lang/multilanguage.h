#pragma once
// The translation component of a window: a child QObject named "lng" whose
// script holds, per language section, the texts that the window's objects
// show. It translates the window when the window has been set up and again
// whenever the application's language is set.
#include <QObject>
#include <QReadWriteLock>
#include <QString>
#include <QStringList>

class TMultilanguageSync;

class TMultilanguage : public QObject {
  Q_OBJECT
  Q_PROPERTY(QStringList Script READ Script WRITE setScript)
  Q_PROPERTY(QString Language READ Language WRITE setLanguage)
  Q_PROPERTY(bool NoSync READ NoSync WRITE setNoSync)

public:
  // A component of the window `owner` (its QObject parent), named "lng".
  explicit TMultilanguage(QObject* owner = nullptr);
  // The same, with the script read from a compiled-in resource (like a
  // window's stored settings: nothing is translated until Loaded()).
  TMultilanguage(QObject* owner, const QString& scriptResource);
  ~TMultilanguage() override;

  // Creates the component for a window whose form is set up, loads its
  // script and runs the load-time pass; the window's own creation code runs
  // after this, so texts it sets win over the script.
  static TMultilanguage* attach(QObject* window, const QString& scriptResource);

  QStringList Script() const { return fScript; }
  // Copies the lines and translates at once.
  void setScript(const QStringList& lines);
  // Appends lines without translating (used when loading a language).
  void appendScript(const QStringList& lines);
  // Replaces the lines without translating (the translators' tools change
  // a live window's script; its texts change when it is created again).
  void replaceScript(const QStringList& lines) { fScript = lines; }

  // The current language: the synchronisation component's, unless NoSync is
  // set or there is none; then this component's own.
  QString Language() const;
  QString ownLanguage() const { return fLanguage; }
  // Stores the own language; unless NoSync, sets the application's language
  // (re-translating every window) when a synchronisation component exists.
  void setLanguage(const QString& lang);

  bool NoSync() const { return fNoSync; }
  void setNoSync(bool on) { fNoSync = on; }

  // One translation pass. Returns false when a line could not be applied in
  // a way that ends the pass (a collection index beyond its collection, a
  // value that an enumeration, flag or number property cannot take); the
  // lines after it are not applied, OnTranslate is not raised and
  // lastError() says why. Unknown targets are skipped silently. A pass
  // asked for while this component's pass runs (a script line that sets
  // the component's own language or script) does nothing.
  bool Translate();
  QString lastError() const { return fLastError; }

  // The completion of loading: runs Translate().
  bool Loaded() { return Translate(); }

  // The value of the first assignment in the selected lines whose target is
  // exactly aname; empty when there is none. Safe from any thread.
  QString GetValue(const QString& aname) const;

  // The trimmed lines of the current language selected by the last pass.
  QStringList fSelected() const;

  // The window whose objects the script addresses.
  QObject* root() const { return parent(); }

signals:
  void OnTranslate(TMultilanguage* sender);

private:
  bool applySelectedSection();

  QStringList fScript;
  QStringList fSelectedLines;
  mutable QReadWriteLock fSelectedLock;
  QString fLanguage;
  bool fNoSync = false;
  QString fLastError;
  bool fTranslating = false;
};

namespace lang {
// The first synchronisation component of the application, if any.
TMultilanguageSync* findSync();
}
