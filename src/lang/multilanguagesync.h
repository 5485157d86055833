#pragma once
// Carries the application's language to every window's translation
// component: setting it re-translates every window that exists.
#include <QObject>
#include <QString>
#include <QStringList>

class TMultilanguageSync : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString Language READ language WRITE setLanguage)

public:
  explicit TMultilanguageSync(QObject* parent = nullptr);
  ~TMultilanguageSync() override;

  QString language() const { return fLanguage; }
  // Stores the language and re-translates every window (translateAll).
  void setLanguage(const QString& lang);
  void translateAll();

  // Collects, for every translation component of the application, a header
  // "[owner.path.lng]" and the lines of its section `language`.
  void SaveLanguage(const QString& language, QStringList& script) const;
  // The reverse: each section of script names a translation component by
  // its owner path; its lines are appended to that component's script under
  // a header for `language`, without translating.
  void LoadLanguage(const QString& language, const QStringList& script) const;

private:
  QString fLanguage;
};
