// The support request of the data module: the error line of an unattended
// job, filed on the supplier's web support form as if a user had typed it.
#include "config/datamodule.h"
#include "notify/formencoding.h"
#include "notify/httpclient.h"
#include "notify/notifylog.h"
#include "notify/notifysettings.h"
#include "notify/supportform.h"

namespace notify {

QUrl supportFormUrl(const QString& supportHost) {
  QString authority = supportHost.trimmed();
  if (authority.startsWith(QLatin1String("http://"), Qt::CaseInsensitive))
    authority = authority.mid(7);
  const qsizetype slash = authority.indexOf(QLatin1Char('/'));
  if (slash >= 0)
    authority.truncate(slash);
  if (authority.isEmpty())
    return {};
  QUrl url;
  url.setScheme(QStringLiteral("http"));
  url.setAuthority(authority, QUrl::StrictMode);
  url.setPath(QString::fromLatin1(kSupportFormPath));
  // A user name smuggled in before an "@" would send the form elsewhere.
  if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
    return {};
  return url;
}

QByteArray supportFormBody(const Tdm_data& dm, const QString& msg) {
  const QStringList lines = {
      QStringLiteral("skischule=") + dm.ss_name,
      QStringLiteral("email=") + dm.senderEmail,
      QStringLiteral("prioritaet=hoch"),
      QStringLiteral("art=norvik_backup"),
      QStringLiteral("beschreibung=") + msg,
      QStringLiteral("b_ok=Abschicken"),
  };
  return encodeFormLines(lines);
}

} // namespace notify

bool Tdm_data::sendLogSupportRequest(const QString& msg) {
  // Like the mail: the job log ignores the answer, nothing may escape.
  try {
    const notify::NotifySettings settings = notify::readNotifySettings(*this);
    const QUrl url = notify::supportFormUrl(settings.supportHost);
    if (url.isEmpty()) {
      if (!settings.supportHost.isEmpty())
        qCWarning(lcNotify).noquote() << "support request not sent: unusable support host"
                                      << settings.supportHost;
      return false;
    }
    const notify::HttpResult r = notify::httpPost(url.toString(QUrl::FullyEncoded),
                                                  QByteArrayLiteral("application/x-www-form-urlencoded"),
                                                  notify::supportFormBody(*this, msg));
    if (!r.ok())
      qCWarning(lcNotify).noquote() << "support request not sent:" << r.error;
    return r.ok();
  } catch (...) {
    qCWarning(lcNotify) << "support request not sent: unexpected failure";
    return false;
  }
}
