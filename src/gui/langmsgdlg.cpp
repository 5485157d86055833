#include "gui/langmsgdlg.h"

#include "lang/konstanten.h"

QString msgDlgTitle(TMsgDlgType type) {
  switch (type) {
  case TMsgDlgType::mtWarning: return getMessageText(QStringLiteral("SMsgDlgWarning"));
  case TMsgDlgType::mtError: return getMessageText(QStringLiteral("SMsgDlgError"));
  case TMsgDlgType::mtInformation: return getMessageText(QStringLiteral("SMsgDlgInformation"));
  case TMsgDlgType::mtConfirmation: return getMessageText(QStringLiteral("SMsgDlgConfirm"));
  }
  return QString();
}

QMessageBox* createMessageDlg(QWidget* parent, const QString& text, TMsgDlgType type,
                              QMessageBox::StandardButtons buttons,
                              QMessageBox::StandardButton defaultButton) {
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  switch (type) {
  case TMsgDlgType::mtWarning: icon = QMessageBox::Warning; break;
  case TMsgDlgType::mtError: icon = QMessageBox::Critical; break;
  case TMsgDlgType::mtInformation: icon = QMessageBox::Information; break;
  case TMsgDlgType::mtConfirmation: icon = QMessageBox::Question; break;
  }
  auto* box = new QMessageBox(icon, msgDlgTitle(type), text, buttons, parent);
  if (defaultButton != QMessageBox::NoButton)
    box->setDefaultButton(defaultButton);
  return box;
}

QMessageBox::StandardButton messageDlg(QWidget* parent, const QString& text, TMsgDlgType type,
                                       QMessageBox::StandardButtons buttons,
                                       QMessageBox::StandardButton defaultButton) {
  QMessageBox* box = createMessageDlg(parent, text, type, buttons, defaultButton);
  const auto answer = static_cast<QMessageBox::StandardButton>(box->exec());
  delete box;
  return answer;
}
