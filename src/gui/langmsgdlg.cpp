/*
 * Builds the program's message boxes and keeps each one wide enough for its caption. The title
 * comes from the message catalogue by kind and the icon from the same kind. CaptionedMessageBox
 * lets QMessageBox size itself first, then widens the box so the caption the window manager shows
 * (shownCaption) and the frame's buttons fit. createMessageDlg only builds the box; messageDlg
 * runs it modally and deletes it.
 */
#include "gui/langmsgdlg.h"

#include "lang/konstanten.h"

#include <QApplication>
#include <QEvent>
#include <QResizeEvent>
#include <QFontMetrics>
#include <QScreen>

namespace {

// Room for what the frame shows beside the caption: the window icon and
// the close, maximise and minimise buttons of a usual window manager.
constexpr int kFrameButtons = 140;

// The box only ever grows: fitCaption sets a larger fixed size and never narrows a box that is
// already wide enough.
class CaptionedMessageBox : public QMessageBox {
public:
  using QMessageBox::QMessageBox;

protected:
  // QMessageBox fixes its size when shown and whenever its texts change,
  // measuring its title without the program's name: widen it afterwards.
  bool event(QEvent* e) override {
    // The base handler runs first, so the width set here comes after QMessageBox's own sizing for
    // the same event instead of being overwritten by it.
    const bool result = QMessageBox::event(e);
    // A hidden box is skipped; its Show event fits it once it appears.
    if ((e->type() == QEvent::Show || e->type() == QEvent::LayoutRequest) && isVisible())
      fitCaption();
    return result;
  }
  void resizeEvent(QResizeEvent* e) override {
    QMessageBox::resizeEvent(e);
    if (isVisible())
      fitCaption();
  }

private:
  // The caption is measured in the bold title-bar font. Example: a caption 300 px wide wants 440
  // px; on a 1920 px screen a 350 px box becomes 440 px wide with the same height. setFixedSize
  // causes another resizeEvent, but then width() equals w and nothing changes, so there is no
  // loop.
  void fitCaption() {
    QFont font = QApplication::font("QMdiSubWindowTitleBar");
    font.setBold(true);
    const int wanted = QFontMetrics(font).horizontalAdvance(shownCaption(windowTitle())) + kFrameButtons;
    // Without a screen there is no cap, so the limit is the wanted width itself.
    const int limit = screen() ? screen()->availableGeometry().width() : wanted;
    const int w = qMin(wanted, limit);
    if (width() < w)
      setFixedSize(w, height());
  }
};

} // namespace

// Example with display name "App": "Fehler" gives "Fehler — App", an empty title gives "App", and
// "Log — App" stays as it is. With no display name the title is returned unchanged.
QString shownCaption(const QString& title) {
  const QString app = QGuiApplication::applicationDisplayName();
  if (app.isEmpty() || title.endsWith(app))
    return title;
  return title.isEmpty() ? app : title + QStringLiteral(" \u2014 ") + app;
}

QMessageBox* createMessageBox(QMessageBox::Icon icon, const QString& title, const QString& text,
                              QMessageBox::StandardButtons buttons, QWidget* parent) {
  // The box is not shown; the caller owns it and must delete it.
  return new CaptionedMessageBox(icon, title, text, buttons, parent);
}

QString msgDlgTitle(TMsgDlgType type) {
  switch (type) {
  case TMsgDlgType::mtWarning: return getMessageText(QStringLiteral("SMsgDlgWarning"));
  case TMsgDlgType::mtError: return getMessageText(QStringLiteral("SMsgDlgError"));
  case TMsgDlgType::mtInformation: return getMessageText(QStringLiteral("SMsgDlgInformation"));
  case TMsgDlgType::mtConfirmation: return getMessageText(QStringLiteral("SMsgDlgConfirm"));
  }
  // Reached only for a value outside the four kinds, which then gets an empty title.
  return QString();
}

QMessageBox* createMessageDlg(QWidget* parent, const QString& text, TMsgDlgType type,
                              QMessageBox::StandardButtons buttons,
                              QMessageBox::StandardButton defaultButton) {
  // NoIcon stays only for a value outside the four kinds.
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  switch (type) {
  case TMsgDlgType::mtWarning: icon = QMessageBox::Warning; break;
  case TMsgDlgType::mtError: icon = QMessageBox::Critical; break;
  case TMsgDlgType::mtInformation: icon = QMessageBox::Information; break;
  case TMsgDlgType::mtConfirmation: icon = QMessageBox::Question; break;
  }
  QMessageBox* box = createMessageBox(icon, msgDlgTitle(type), text, buttons, parent);
  // With NoButton, Qt's own choice of default button is kept.
  if (defaultButton != QMessageBox::NoButton)
    box->setDefaultButton(defaultButton);
  return box;
}

QMessageBox::StandardButton messageDlg(QWidget* parent, const QString& text, TMsgDlgType type,
                                       QMessageBox::StandardButtons buttons,
                                       QMessageBox::StandardButton defaultButton) {
  QMessageBox* box = createMessageDlg(parent, text, type, buttons, defaultButton);
  // exec answers the standard button that closed the box, because only standard buttons are added.
  const auto answer = static_cast<QMessageBox::StandardButton>(box->exec());
  delete box;
  return answer;
}
