/*
 * Fills the about box from a Maker record: the product name in a larger bold font, the idle tray
 * picture as program icon, a rights notice with the build year and holder, and home-page and mail
 * labels that are hidden when empty. The version text is set again on every show through FormShow.
 * Clicks on the two labels arrive through this dialog's event filter and open a web page or a
 * mailto link through the replaceable openUrl. makerFromConfiguration derives the Maker from the
 * data module's notification settings.
 */
#include "gui/f_about.h"

#include <QDesktopServices>
#include <QMouseEvent>
#include <QPushButton>
#include <QUrl>
#include <QUrlQuery>

#include "config/datamodule.h"
#include "gui/windowplacement.h"
#include "gui/icons.h"
#include "gui/langwidgetadapter.h"
#include "lang/multilanguage.h"
#include "notify/notifysettings.h"
#include "platform/fileversion.h"
#include "ui_f_about.h"

static void initAboutResources() { Q_INIT_RESOURCE(settings); }

namespace {
const QString kSupportSubject = QStringLiteral("request support from about Norvik");
constexpr int kIconSize = 96;
} // namespace

Tf_about::Tf_about(const Maker& maker, QWidget* parent)
    : QDialog(parent), ui(new Ui::Tf_about), fMaker(maker) {
  ui->setupUi(this);
  setWindowFlag(Qt::Tool);
  Panel1 = ui->Panel1;
  ProgramIcon = ui->ProgramIcon;
  ProductName = ui->ProductName;
  l_version = ui->l_version;
  l_version_eraser = ui->l_version_eraser;
  Copyright = ui->Copyright;
  l_reserved = ui->l_reserved;
  Label1 = ui->Label1;
  Label2 = ui->Label2;
  Comments = ui->Comments;
  OKButton = ui->OKButton;

  initAboutResources();
  lng = attachLanguage(this, QStringLiteral(":/gui/about.lng"));

  QFont big = ProductName->font();
  big.setBold(true);
  big.setPointSizeF(big.pointSizeF() * 1.5);
  ProductName->setFont(big);
  ProgramIcon->setPixmap(TBackupImages::pixmap(TBackupImages::Idle, kIconSize));

  // The years are those of the build; the holder only when configured.
  const QString year = buildDate().right(4);
  Copyright->setText(fMaker.holder.isEmpty() ? QStringLiteral("© %1").arg(year)
                                             : QStringLiteral("© %1 %2").arg(year, fMaker.holder));
  Label1->setText(fMaker.homePage);
  Label1->setVisible(!fMaker.homePage.isEmpty());
  Label2->setText(fMaker.supportAddress);
  Label2->setVisible(!fMaker.supportAddress.isEmpty());
  // The labels have no click signal of their own; the filter turns their left-button releases into
  // the link handlers.
  Label1->installEventFilter(this);
  Label2->installEventFilter(this);

  openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
  connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
}

Tf_about::~Tf_about() { delete ui; }

Tf_about::Maker Tf_about::makerFromConfiguration() {
  Maker m;
  // Without a data module all three fields stay empty, so neither link nor holder is shown.
  if (!dm_data) return m;
  const notify::NotifySettings s = notify::readNotifySettings(*dm_data);
  m.homePage = s.supplierUrl;
  // For the holder: a first contact line "Supplier Ltd" gives holder "Supplier Ltd", while a first
  // line holding an "@" is taken as an address and leaves the holder empty.
  m.supportAddress = notify::supportMailAddress(s.contactLines);
  // The first contact line names the supplier unless it is the address.
  if (!s.contactLines.isEmpty() && !s.contactLines.first().contains(u'@'))
    m.holder = s.contactLines.first().trimmed();
  return m;
}

void Tf_about::FormShow() {
  l_version->setText(versionText());
  l_version_eraser->setText(QString());
}

void Tf_about::l_urlClick() {
  if (fMaker.homePage.isEmpty()) return;
  // fromUserInput also takes a bare host name and supplies a scheme; an invalid result opens
  // nothing.
  QUrl url = QUrl::fromUserInput(fMaker.homePage);
  if (url.isValid()) openUrl(url);
}

void Tf_about::l_emailClick() {
  if (fMaker.supportAddress.isEmpty()) return;
  // The subject is added as a query item, so it is encoded into the mailto link.
  QUrl url(QStringLiteral("mailto:") + fMaker.supportAddress);
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("subject"), kSupportSubject);
  url.setQuery(query);
  openUrl(url);
}

void Tf_about::showEvent(QShowEvent* event) {
  // The version line is filled before the base class shows the dialog, so the first painted frame
  // already carries it.
  FormShow();
  QDialog::showEvent(event);
  centerOnScreen(this);
}

bool Tf_about::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    if (watched == Label1) l_urlClick();
    else if (watched == Label2) l_emailClick();
  }
  // The event is always passed on, so the labels still get their normal handling of the release.
  return QDialog::eventFilter(watched, event);
}
