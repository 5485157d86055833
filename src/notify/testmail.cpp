/*
 * Sends a test mail through the data module's own error-mail path with a temporarily substituted
 * SMTP host and login, and restores the module's four fields when the scope ends.
 */
#include "notify/testmail.h"

#include "config/datamodule.h"

namespace notify {

namespace {

// Lends the login to the data module for its lifetime.
class BorrowedLogin {
public:
  BorrowedLogin(Tdm_data& dm, const SmtpLogin& login)
      : fDm(dm), fSaved{dm.host, dm.mailUsr, dm.mailPwd, dm.mailAuth} {
    // The saved values are taken in the initializer list, before this call overwrites them.
    put(login);
  }
  ~BorrowedLogin() { put(fSaved); }
  BorrowedLogin(const BorrowedLogin&) = delete;
  BorrowedLogin& operator=(const BorrowedLogin&) = delete;

private:
  void put(const SmtpLogin& l) {
    fDm.host = l.host;
    fDm.mailUsr = l.user;
    fDm.mailPwd = l.password;
    fDm.mailAuth = l.auth;
  }
  Tdm_data& fDm;
  SmtpLogin fSaved;
};

} // namespace

bool sendTestMail(Tdm_data& dm, const SmtpLogin& login, const QString& text) {
  BorrowedLogin borrowed(dm, login);
  return dm.sendLogMail(text);
}

} // namespace notify
