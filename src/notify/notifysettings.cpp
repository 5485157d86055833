#include "notify/notifysettings.h"

#include "config/datamodule.h"
#include "config/inifile.h"

namespace notify {

NotifySettings readNotifySettings(const IniFile* ini) {
  NotifySettings s;
  if (!ini)
    return s;
  const QString section = QString::fromLatin1(kNotifySection);
  s.ipProbeUrl = ini->readString(section, QString::fromLatin1(kIpProbeUrlKey), {}).trimmed();
  s.supplierUrl = ini->readString(section, QString::fromLatin1(kSupplierUrlKey), {}).trimmed();
  s.supportHost = ini->readString(section, QString::fromLatin1(kSupportHostKey), {}).trimmed();
  const QString contact = ini->readString(section, QString::fromLatin1(kContactKey), {});
  if (!contact.trimmed().isEmpty())
    s.contactLines = contact.split(QLatin1Char('|'));
  return s;
}

NotifySettings readNotifySettings(const Tdm_data& dm) { return readNotifySettings(dm.defaultIni); }

} // namespace notify
