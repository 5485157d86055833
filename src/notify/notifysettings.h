#pragma once
// The operator's choices for notifications that have no field in the data
// module: the internet probe pages, the support desk's web server and the
// contact lines of the error mail. Kept in the [NOTIFY] section of the INI.
#include <QString>
#include <QStringList>

class IniFile;
class Tdm_data;

namespace notify {

struct NotifySettings {
  // A page that answers a plain GET (say, one showing the caller's external
  // address) and the supplier's home page. Empty: no probe.
  QString ipProbeUrl;
  QString supplierUrl;
  // The support desk's web server, "name" or "name:port" (an "http://" in
  // front is allowed); the form lies at a fixed path on it. Empty: no form.
  QString supportHost;
  // The contact block of the error mail, one entry per line. Empty: none.
  QStringList contactLines;
};

inline constexpr char kNotifySection[] = "NOTIFY";
inline constexpr char kIpProbeUrlKey[] = "ipProbeUrl";
inline constexpr char kSupplierUrlKey[] = "supplierUrl";
inline constexpr char kSupportHostKey[] = "supportHost";
inline constexpr char kContactKey[] = "contact";  // lines separated by "|"

// Reads the settings from an open configuration file; missing keys and a
// missing file give the empty defaults.
NotifySettings readNotifySettings(const IniFile* ini);
// The same from the data module's open file.
NotifySettings readNotifySettings(const Tdm_data& dm);

// The support desk's mail address: the first word of the contact lines
// that looks like one ("name@host", also written "<...>" or "mailto:...").
// Empty when the contact lines hold none.
QString supportMailAddress(const QStringList& contactLines);

} // namespace notify
