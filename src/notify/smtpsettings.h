#pragma once
// The SMTP client settings taken from the data module's mail fields.
#include <QString>

class Tdm_data;

namespace notify {

struct SmtpSettings {
  QString host;         // server name or address, without a port
  quint16 port = 25;    // 0 when the configured host could not be read
  bool login = false;   // authenticate with user and password
  QString user;
  QString password;

  bool valid() const { return !host.isEmpty() && port != 0; }
  // "smtp://host:port", IPv6 addresses in brackets.
  QString url() const;
};

// The mail fields as the client uses them: a login with mailUsr/mailPwd
// only when mailAuth is on; no encryption; port 25, unless host is written
// "name:port" (or "[v6-address]:port"), which reaches a relay on another
// port while plain names stay valid.
SmtpSettings setupSmtp(const Tdm_data& dm);

// The host part of setupSmtp on its own: splits "name:port". A port that is
// not a number from 1 to 65535, or a name holding characters no host name
// has (blanks, control characters, "/", "@"), gives port 0.
SmtpSettings parseSmtpHost(const QString& configured);

} // namespace notify
