#pragma once
// Carries the configured language to every window's translation component.
#include <QObject>
#include <QString>

class TMultilanguageSync : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;
  QString language() const { return fLanguage; }
  void setLanguage(const QString& lang);

private:
  QString fLanguage;
};
