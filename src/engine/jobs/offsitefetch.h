#pragma once
// An archive of the object store fetched for a restore or a check, as the
// command line (--restore s3://..., --verify s3://...) and the restore
// window do it: the configured store ([OFFSITE] endpoint, region,
// addressing, keys, caFile) with the bucket the address names, the archive
// fetched into the data folder's tmp/ and decrypted with the restoring
// user's own keyring. Folders of fetched archives that killed runs left
// there are removed first.
#include <QString>

#include <functional>

#include "offsite/offsitearchive.h"
#include "offsite/offsitesettings.h"

class JobLog;

namespace offsitefetch {

enum class Outcome {
  Fetched,  // every cabinet is in the FetchedArchive's folder
  Failed,   // the store or the decryption failed (or the fetch was cancelled)
  Unusable, // no s3:// address of an object, or a configuration that cannot reach the store
};

// Why the configuration cannot reach the object store; empty when it can.
QString unreachable(const OffsiteSettings& s);

// Fetches the archive of the s3:// address `url` into `fetched` (below
// <dataFolder>/tmp); `error` says why when it is not Fetched. `cancel` is
// asked during every transfer; `progress` hears of each object.
Outcome fetchArchive(const OffsiteSettings& configured, const QString& url, const QString& dataFolder,
                     const std::function<bool()>& cancel, offsite::FetchedArchive& fetched, QString& error,
                     const offsite::FetchedArchive::Progress& progress = {});

// The job log's lines of a restore from `url` into `database` that never
// started because the fetch failed: its start, and that it failed (Failed)
// or ended without a change (Unusable), with the reason. Empty, or why the
// log could not be written.
QString logUnstartedRestore(JobLog& log, const QString& database, const QString& url, Outcome outcome,
                            const QString& error);

} // namespace offsitefetch
