#pragma once
// The check of off-site settings before they are saved (the settings
// dialog's Test button): one request after the other against the object
// store, each step with its outcome in the current language.
//
//   endpoint     the service answers and takes the keys (a refusal of the
//                bucket list alone still means the keys were accepted)
//   bucket       the bucket exists and may be reached
//   object lock  (lockDays > 0 only) the bucket has object lock
//   write        a small probe object is written and deleted again
//   encryption   (encrypt on) every recipient's key is in the program's
//                keyring and can encrypt; without recipients nothing would
//                be uploaded
//
// The probe object is always the same key, <prefix>/.norvik-probe, never
// inside a database's folder: nothing else lists it. It is written without
// a retention of its own and deleted by its version; only where the bucket
// itself sets a default retention is the deletion refused, and then these
// few bytes stay under that one key until the retention ends (the result
// says so).
#include <QList>
#include <QString>

#include <functional>

#include "offsite/offsitesettings.h"

namespace offsite {

struct CheckStep {
  enum class Kind { Endpoint, Bucket, ObjectLock, Write, Encryption };
  enum class State { Ok, Failed, Skipped };
  Kind kind;
  State state;
  QString title; // the step, in the current language
  QString text;  // its outcome, in the current language
};

// The key of the probe object for `s`.
QString probeKey(const OffsiteSettings& s);

// Runs every step for `s` (the steps after an unreachable endpoint or a
// missing bucket are skipped, the encryption step never is). `keyringDir`:
// the program's keyring of recipients' keys. `cancel` is asked during every
// request: true ends the check; the steps not run then count as skipped.
QList<CheckStep> checkOffsite(const OffsiteSettings& s, const QString& keyringDir,
                              const std::function<bool()>& cancel = {});

// True when no step failed.
bool allPassed(const QList<CheckStep>& steps);
// One line per step: "OK    Bucket: ..." in the current language.
QString checkReport(const QList<CheckStep>& steps);

} // namespace offsite
