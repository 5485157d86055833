/*
 * Turns a parsed configuration file into a list of problems, each with section, key and message.
 * checkConfiguration runs five checks in a fixed order (sections and keys, database pairs, hour
 * lists, port, deflate engine), and each appends to one shared list, so problems come out grouped
 * in that order. The table in rules() drives both the unknown-section and unknown-key check and
 * knownConfigSections, and its spellings are the ones reported. A near-miss name gets a suggestion
 * through a case-blind edit distance. problemText and problemLogText format one problem for
 * display and for the job log.
 */
#include "config/configcheck.h"

#include <QRegularExpression>

#include <algorithm>

#include "cab/deflateengine.h"
#include "config/datamodule.h"
#include "config/inifile.h"
#include "notify/notifysettings.h"
#include "offsite/offsitesettings.h"

namespace {

// The name is the program's own spelling, used in the reports in place of the file's spelling.
struct SectionRule {
  QString name;
  QStringList keys; // the keys read; empty with anyKey: a list, key names do not matter
  bool anyKey = false;
};

// Built once on first use. Order matters: ruleFor takes the first case-blind match, and closest
// suggests the first name within two edits.
const QList<SectionRule>& rules() {
  static const QList<SectionRule> kRules = {
      {QStringLiteral("DB"), {QStringLiteral("dbServer"), QStringLiteral("ss_name"), QStringLiteral("connectInfo")}},
      {QStringLiteral("COPIES"), {QStringLiteral("dir_copies")}},
      {QStringLiteral("EMAIL"),
       {QStringLiteral("host"), QStringLiteral("mailUsr"), QStringLiteral("mailPwd"), QStringLiteral("mailAuth"),
        QStringLiteral("senderEmail"), QStringLiteral("receiveEmail_0"), QStringLiteral("receiveEmail_1"),
        QStringLiteral("receiveEmail_2"), QStringLiteral("receiveEmail_3")}},
      {QStringLiteral("DEFAULT"),
       {QStringLiteral("language"), QStringLiteral("storageDays"), QStringLiteral("sendMail"),
        QStringLiteral("sendSupportRequest"), QStringLiteral("deflate")}},
      {QStringLiteral("USB"),
       {QStringLiteral("port"), QStringLiteral("startServer"), QStringLiteral("trustedHosts"),
        QStringLiteral("listenAddress")}},
      {QString::fromLatin1(notify::kNotifySection),
       {QString::fromLatin1(notify::kIpProbeUrlKey), QString::fromLatin1(notify::kSupplierUrlKey),
        QString::fromLatin1(notify::kSupportHostKey), QString::fromLatin1(notify::kContactKey)}},
      {OffsiteSettings::sectionName(), OffsiteSettings::keyNames()},
      {QStringLiteral("SERVICES"), {}, true}, // service name -> unit, any key
      {QStringLiteral("Databases"), {}, true},
      {QStringLiteral("Databases_UNC"), {}, true},
      {QStringLiteral("BackupTimes"), {}, true},
      {QStringLiteral("TestBackupTimes"), {}, true},
      {QStringLiteral("CopyTimes"), {}, true},
      {QStringLiteral("RestartTimes"), {}, true},
  };
  return kRules;
}

// Case-blind, so "[databases]" finds the Databases rule; null for any section outside the table.
const SectionRule* ruleFor(const QString& section) {
  for (const SectionRule& r : rules())
    if (r.name.compare(section, Qt::CaseInsensitive) == 0) return &r;
  return nullptr;
}

// Edit distance of two short names, without regard to case.
int distance(const QString& a, const QString& b) {
  // One-row Levenshtein: row holds the previous row's costs, and diag keeps the upper-left cell
  // before it is overwritten. For example, "dbServr" against "dbServer" gives 1 (one insertion).
  const QString x = a.toLower(), y = b.toLower();
  QList<int> row(y.size() + 1);
  for (qsizetype j = 0; j <= y.size(); ++j) row[j] = int(j);
  for (qsizetype i = 1; i <= x.size(); ++i) {
    int diag = row[0];
    row[0] = int(i);
    for (qsizetype j = 1; j <= y.size(); ++j) {
      const int up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (x[i - 1] == y[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[y.size()];
}

// " (did you mean X?)" for a name close to one of `known`.
QString closest(const QString& name, const QStringList& known, const QString& open, const QString& close) {
  // The first name in list order within two edits wins, not the nearest. For example, "[Copie]"
  // gives " (did you mean [COPIES]?)".
  for (const QString& k : known)
    if (distance(name, k) <= 2) return QStringLiteral(" (did you mean %1%2%3?)").arg(open, k, close);
  return {};
}

bool isHourText(const QString& v) {
  // Anchored at both ends: "07:00" matches, while "7:00", "13:0" and "24:00" do not.
  static const QRegularExpression hour(QStringLiteral("^([01][0-9]|2[0-3]):00$"));
  return hour.match(v).hasMatch();
}

void checkSectionsAndKeys(const IniFile& ini, QList<ConfigProblem>& out) {
  const QStringList known = knownConfigSections();
  QStringList seen;
  for (const QString& name : ini.sectionNames()) {
    const SectionRule* rule = ruleFor(name);
    if (!rule) {
      out << ConfigProblem{name, {}, QStringLiteral("unknown section, not read") + closest(name, known, "[", "]")};
      continue;
    }
    // seen holds rule names, so "[db]" after "[DB]" counts as a repeat; the repeat's keys are not
    // checked.
    if (seen.contains(rule->name)) {
      out << ConfigProblem{rule->name, {}, QStringLiteral("the section appears twice; only the first one is read")};
      continue;
    }
    seen << rule->name;
    // List sections accept any key name, so only their values are checked, and that happens
    // elsewhere.
    if (rule->anyKey) continue;
    for (const QString& key : ini.readSection(name)) {
      const bool knownKey = std::any_of(rule->keys.cbegin(), rule->keys.cend(), [&key](const QString& k) {
        return k.compare(key, Qt::CaseInsensitive) == 0;
      });
      if (!knownKey)
        out << ConfigProblem{rule->name, key, QStringLiteral("unknown key, not read") + closest(key, rule->keys, "", "")};
    }
  }
}

void checkHours(const IniFile& ini, QList<ConfigProblem>& out) {
  // Keys and values are paired by index; a length difference stops the loop at the shorter list.
  for (const char* name : {"BackupTimes", "TestBackupTimes", "CopyTimes", "RestartTimes"}) {
    const QString section = QString::fromLatin1(name);
    const QStringList keys = ini.readSection(section);
    const QStringList values = ini.readSectionValues(section);
    for (qsizetype i = 0; i < keys.size() && i < values.size(); ++i)
      if (!isHourText(values[i]))
        out << ConfigProblem{section, keys[i],
                             QStringLiteral("\"%1\" is no hour of the form hh:00 (00:00 to 23:00); it never runs")
                                 .arg(values[i])};
  }
}

void checkDatabases(const IniFile& ini, const DatabaseProbe& probe, QList<ConfigProblem>& out) {
  const QString sNames = QStringLiteral("Databases");
  const QString sTwins = QStringLiteral("Databases_UNC");
  const QStringList nameKeys = ini.readSection(sNames);
  const QStringList twinKeys = ini.readSection(sTwins);
  const QStringList names = ini.readSectionValues(sNames);
  const QStringList twins = ini.readSectionValues(sTwins);
  // Reported once, and the check stops, because no pairing holds. For example, 3 names and 2 twins
  // give "[Databases_UNC]: 2 entries, but [Databases] has 3; …", with no "no database" problem.
  if (names.size() != twins.size()) {
    out << ConfigProblem{sTwins, {},
                         QStringLiteral("%1 entries, but [Databases] has %2; the two lists are paired by position, "
                                        "so no database is backed up")
                             .arg(twins.size())
                             .arg(names.size())};
    return;
  }
  int usable = 0;
  for (qsizetype i = 0; i < names.size(); ++i) {
    // The name is checked first, so a pair with both halves empty is reported under [Databases]
    // with its key.
    if (names[i].isEmpty() || twins[i].isEmpty()) {
      const bool nameEmpty = names[i].isEmpty();
      out << ConfigProblem{nameEmpty ? sNames : sTwins, nameEmpty ? nameKeys[i] : twinKeys[i],
                           QStringLiteral("empty; this database is not backed up")};
      continue;
    }
    ++usable;
    // Without a probe only the text is checked; the pair still counts as usable.
    if (!probe) continue;
    const DatabaseFileFacts f = probe(names[i], twins[i]);
    // An unreachable folder is skipped. A missing file is reported before any folder problem, so
    // each pair gives at most one problem.
    if (!f.visible) continue;
    if (!f.exists)
      out << ConfigProblem{sTwins, twinKeys[i], QStringLiteral("database file %1 does not exist").arg(twins[i])};
    else if (!f.folderProblem.isEmpty())
      out << ConfigProblem{sTwins, twinKeys[i], f.folderProblem};
  }
  // Also reached when both lists are empty, since usable counts only pairs with both halves
  // filled.
  if (usable == 0)
    out << ConfigProblem{sNames, {}, QStringLiteral("no database configured; nothing is backed up")};
}

void checkPort(const IniFile& ini, QList<ConfigProblem>& out) {
  const QString section = QStringLiteral("USB");
  // The file's own spelling of the key is found by a case-blind scan; a missing key reports
  // nothing.
  for (const QString& key : ini.readSection(section)) {
    if (key.compare(QStringLiteral("port"), Qt::CaseInsensitive) != 0) continue;
    const QString value = ini.readString(section, key, QString());
    // A non-number is reported with the fallback port. A number outside the range is kept as
    // written, so the problem says the server will not start.
    const std::optional<int> port = IniFile::parseInteger(value);
    if (!port)
      out << ConfigProblem{section, key,
                           QStringLiteral("\"%1\" is no number; port %2 is used").arg(value).arg(Tdm_data::kDefaultPort)};
    else if (*port < 1 || *port > 65535)
      out << ConfigProblem{section, key,
                           QStringLiteral("%1 is outside 1..65535; the command server cannot start").arg(*port)};
    return; // the first key of that name is the one read
  }
}

void checkDeflate(const IniFile& ini, QList<ConfigProblem>& out) {
  const QString section = QStringLiteral("DEFAULT");
  for (const QString& key : ini.readSection(section)) {
    if (key.compare(QStringLiteral("deflate"), Qt::CaseInsensitive) != 0) continue;
    const QString value = ini.readString(section, key, QString());
    // A blank value is no problem, since the reader falls back to isal; only a value
    // parseDeflateEngine rejects is reported.
    if (!value.trimmed().isEmpty() && !cab::parseDeflateEngine(value))
      out << ConfigProblem{section, key, QStringLiteral("\"%1\" is neither isal nor zlib; isal is used").arg(value)};
    return; // the first key of that name is the one read
  }
}

} // namespace

QStringList knownConfigSections() {
  QStringList names;
  for (const SectionRule& r : rules()) names << r.name;
  return names;
}

// The order of these calls fixes the order of the problems in the result.
QList<ConfigProblem> checkConfiguration(const IniFile& ini, const DatabaseProbe& probe) {
  QList<ConfigProblem> out;
  checkSectionsAndKeys(ini, out);
  checkDatabases(ini, probe, out);
  checkHours(ini, out);
  checkPort(ini, out);
  checkDeflate(ini, out);
  return out;
}

// An empty key means the whole section: "[Section]: text"; otherwise "[Section] key: text".
QString problemText(const ConfigProblem& p) {
  return p.key.isEmpty() ? QStringLiteral("[%1]: %2").arg(p.section, p.text)
                         : QStringLiteral("[%1] %2: %3").arg(p.section, p.key, p.text);
}

QString problemLogText(const ConfigProblem& p) { return QStringLiteral("ERR: ") + problemText(p); }
