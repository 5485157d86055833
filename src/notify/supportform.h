#pragma once
// The supplier's web support form: where it lies and what it is sent.
#include <QByteArray>
#include <QString>
#include <QUrl>

class Tdm_data;

namespace notify {

inline constexpr char kSupportFormPath[] = "/dhtml/supportanfrage.php";

// "http://<host>[:port]/dhtml/supportanfrage.php" from the configured host
// ("name", "name:port", an "http://" in front and anything after a "/"
// ignored). Empty when the host is empty or not a usable host name.
QUrl supportFormUrl(const QString& supportHost);

// The six fields in their fixed order, form-encoded: skischule (ss_name),
// email (senderEmail), prioritaet=hoch, art=norvik_backup, beschreibung
// (msg), b_ok=Abschicken.
QByteArray supportFormBody(const Tdm_data& dm, const QString& msg);

} // namespace notify
