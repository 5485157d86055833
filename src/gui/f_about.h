#pragma once
// The about box behind the tray's "Info": product name, version line, the
// rights notice, the maker's home page and support mail address as links,
// and a greeting. The maker's details come from the configuration (the
// supplier's page and contact lines); a link that is not configured is not
// shown.
#include <QDialog>
#include <QString>
#include <functional>

class QLabel;
class QFrame;
class QPushButton;
class QUrl;
class TMultilanguage;

namespace Ui {
class Tf_about;
}

class Tf_about : public QDialog {
  Q_OBJECT
public:
  struct Maker {
    QString homePage;       // the supplier's web page; empty: no link
    QString supportAddress; // the support desk's mail address; empty: no link
    QString holder;         // the holder of the rights; empty: none named
  };

  explicit Tf_about(const Maker& maker, QWidget* parent = nullptr);
  ~Tf_about() override;

  // The maker's details from the data module's configuration.
  static Maker makerFromConfiguration();

  // --- components ---
  QFrame* Panel1 = nullptr;
  QLabel* ProgramIcon = nullptr;
  QLabel* ProductName = nullptr;
  QLabel* l_version = nullptr;
  QLabel* l_version_eraser = nullptr;
  QLabel* Copyright = nullptr;
  QLabel* l_reserved = nullptr;
  QLabel* Label1 = nullptr; // home page
  QLabel* Label2 = nullptr; // support mail
  QLabel* Comments = nullptr;
  QPushButton* OKButton = nullptr;
  TMultilanguage* lng = nullptr;

  // How a link is opened; the desktop's browser or mail program by default.
  std::function<bool(const QUrl&)> openUrl;

  void FormShow();
  void l_urlClick();
  void l_emailClick();

protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  Ui::Tf_about* ui;
  Maker fMaker;
};
