// The error mail of the data module: the error line of an unattended job,
// mailed to up to four administrators.
#include "config/datamodule.h"
#include "notify/internetprobe.h"
#include "notify/mailmessage.h"
#include "notify/notifylog.h"
#include "notify/notifysettings.h"
#include "notify/smtpsender.h"

bool Tdm_data::sendLogMail(const QString& msg) {
  // Callers (the job log, the settings dialog's test) take the Boolean and
  // carry on: nothing may escape from here.
  try {
    const notify::SmtpSettings smtp = notify::setupSmtp(*this);
    const notify::NotifySettings settings = notify::readNotifySettings(*this);
    const notify::MailMessage message = notify::fillMailMessage(*this, msg, settings.contactLines);
    // Without a server or a recipient nothing can go out: no need to probe.
    if (smtp.host.isEmpty() || message.to.isEmpty()) {
      qCInfo(lcNotify) << "error mail not sent: no SMTP server or no recipient configured";
      return false;
    }
    bool dialled = false;
    bool sent = false;
    if (notify::connectInternet(settings, &dialled)) {
      QString error;
      sent = notify::sendMailMessage(smtp, message, notify::kSmtpTimeouts, &error);
      if (!sent)
        qCWarning(lcNotify).noquote() << "error mail not sent:" << error;
    } else {
      qCWarning(lcNotify) << "error mail not sent: the internet probe found no connection";
    }
    if (dialled)
      notify::hangUpInternet();
    return sent;
  } catch (...) {
    qCWarning(lcNotify) << "error mail not sent: unexpected failure";
    return false;
  }
}
