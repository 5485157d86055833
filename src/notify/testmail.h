#pragma once
// The test mail of the settings dialog: the SMTP server and login being
// edited, with the sender and recipients of the saved configuration.
#include <QString>

class Tdm_data;

namespace notify {

// The four fields of the data module that a test mail borrows.
struct SmtpLogin {
  QString host;
  QString user;
  QString password;
  bool auth = false;
};

// Puts `login` into the data module's host, mailUsr, mailPwd and mailAuth,
// sends `text` through the error mail (sendLogMail) and puts the four saved
// values back, whatever happens on the way. True when the mail went out.
// The data module must not be used by anybody else meanwhile.
bool sendTestMail(Tdm_data& dm, const SmtpLogin& login, const QString& text);

} // namespace notify
