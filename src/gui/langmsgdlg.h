#pragma once
// The program's own message boxes: icon and title by kind, the title from
// the message catalogue, the buttons in the catalogue's language (Qt's
// standard button texts follow the catalogue).
#include <QMessageBox>
#include <QString>

enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation };

// "Warnung", "Fehler", "Information", "Bestätigung" in the current language.
QString msgDlgTitle(TMsgDlgType type);

// A message box whose width leaves room for its caption as the window
// manager shows it (with the program's name appended) and for the frame's
// buttons, so that the caption is readable; not shown, the caller owns it.
QMessageBox* createMessageBox(QMessageBox::Icon icon, const QString& title, const QString& text,
                              QMessageBox::StandardButtons buttons, QWidget* parent);

// The caption as the window manager shows it: the title and the program's
// display name (Qt appends it unless the title ends with it).
QString shownCaption(const QString& title);

// A message box ready to show (not shown); the caller owns it.
QMessageBox* createMessageDlg(QWidget* parent, const QString& text, TMsgDlgType type,
                              QMessageBox::StandardButtons buttons,
                              QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

// Shows the box modally and answers the button that closed it.
QMessageBox::StandardButton messageDlg(QWidget* parent, const QString& text, TMsgDlgType type,
                                       QMessageBox::StandardButtons buttons,
                                       QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
