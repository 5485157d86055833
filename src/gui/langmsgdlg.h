#pragma once
// The program's own message boxes: icon and title by kind, the title from
// the message catalogue, the buttons in the catalogue's language (Qt's
// standard button texts follow the catalogue).
#include <QMessageBox>
#include <QString>

enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation };

// "Warnung", "Fehler", "Information", "Bestätigung" in the current language.
QString msgDlgTitle(TMsgDlgType type);

// A message box ready to show (not shown); the caller owns it.
QMessageBox* createMessageDlg(QWidget* parent, const QString& text, TMsgDlgType type,
                              QMessageBox::StandardButtons buttons,
                              QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

// Shows the box modally and answers the button that closed it.
QMessageBox::StandardButton messageDlg(QWidget* parent, const QString& text, TMsgDlgType type,
                                       QMessageBox::StandardButtons buttons,
                                       QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
