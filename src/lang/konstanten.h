#pragma once
// The message catalogue: every text the program produces in code is looked
// up here by key, in the current language, falling back to German. The same
// script carries the texts of Qt's own dialogs (buttons, titles, key names),
// which follow the catalogue after each translation.
#include <QObject>
#include <QString>
#include <QStringList>

class TMultilanguage;

// The hidden catalogue "window": never shown, alive for the whole run.
class Tf_konstanten : public QObject {
  Q_OBJECT
public:
  explicit Tf_konstanten(QObject* parent = nullptr);
  ~Tf_konstanten() override;

  TMultilanguage* lng = nullptr;          // the catalogue script
  TMultilanguage* lng_notrans = nullptr;  // empty sections only; nothing reads it
  // The lines of the German sections: the fallback of every lookup.
  const QStringList* germanScript = nullptr;

  // findValue over germanScript.
  QString getGermanText(const QString& key) const;
  // Makes Qt's own texts follow the current catalogue language.
  void patchLibraryTexts();

private:
  void FormCreate();
  void FormDestroy();
  void lngTranslate(TMultilanguage* sender);
};

// The catalogue, created on first use (or by the language being set).
Tf_konstanten* ensureMessageCatalogue();

// The text of a message key in the current language, German when the current
// language has none, empty for an unknown key (keys are case-sensitive).
// Safe to call from any thread once start-up has set the language.
QString getMessageText(const QString& key);
// The text of a message key in `language` (german, english, french,
// italian, czech), German when that language has none: for texts needed before
// any language is set, e.g. at a second start.
QString getMessageTextIn(const QString& key, const QString& language);
// The text with its "%s" replaced by value; value appended after a blank
// when the text has no "%s".
QString getMessageTextWith(const QString& key, const QString& value);
