/*
 * Runs the settings test against the object store as a fixed chain of steps and turns each into a
 * CheckStep with a translated title and text. checkOffsite builds a Check that owns one S3Client
 * set up with the deadline, retry count and cancel callback. run() calls the steps in order, and
 * each step records its outcome through add(), which also returns whether it passed so that later
 * steps can depend on it. A failed endpoint skips the bucket, object-lock and write steps, a
 * failed bucket skips the last two, and the encryption step runs in every case. allPassed and
 * checkReport then read the collected list, in which skipped steps are not failures.
 */
#include "offsite/offsitecheck.h"

#include <QDeadlineTimer>
#include <QStringList>
#include <QUrl>

#include <algorithm>

#include "lang/konstanten.h"
#include "offsite/offsitecrypto.h"
#include "offsite/s3client.h"

namespace offsite {

namespace {

// The whole check waits at most this long for the store; each request is
// tried twice at most.
constexpr int kCheckMs = 60000;
constexpr int kAttempts = 2;

const QByteArray kProbeBody = QByteArrayLiteral("Norvik Backup: write test of the off-site settings\n");

QString msg(const char* key) { return getMessageText(QString::fromLatin1(key)); }

// Error codes of an answer that refuses the credentials themselves.
bool keysRefused(const S3Result& r) {
  // Built once, on the first call; a match means the service rejected the key pair or its
  // signature rather than the request itself.
  static const QStringList codes = {QStringLiteral("InvalidAccessKeyId"), QStringLiteral("SignatureDoesNotMatch"),
                                    QStringLiteral("InvalidToken"), QStringLiteral("ExpiredToken")};
  return codes.contains(r.errorCode);
}

// Why the endpoint cannot be asked at all; empty when it can.
QString endpointProblem(const OffsiteSettings& s) {
  const QUrl url(s.endpoint);
  // Mirrors the endpoint and key rules of OffsiteSettings::problem() but returns a translated
  // text; e.g. "s3.example.com" without a scheme has no http or https scheme and fails here before
  // any request is made.
  if (s.endpoint.trimmed().isEmpty() || !url.isValid() || (url.scheme() != u"https" && url.scheme() != u"http") ||
      url.host().isEmpty())
    return msg("OFFSITE_ERR_ENDPOINT").arg(s.endpoint);
  if (s.accessKey.isEmpty() || s.secretKey.isEmpty()) return msg("OFFSITE_ERR_NO_KEYS");
  return {};
}

class Check {
public:
  // fS is only a reference, so the settings must outlive run(); checkOffsite meets this by
  // building and running the Check within one expression.
  Check(const OffsiteSettings& s, const QString& keyringDir, const std::function<bool()>& cancel)
      : fS(s), fKeyring(keyringDir), fCancel(cancel), fClient(s) {
    // A QDeadlineTimer starts counting when it is constructed, so run() should follow the
    // constructor directly.
    fClient.setDeadline(QDeadlineTimer(kCheckMs));
    fClient.setMaxAttempts(kAttempts);
    // Only a non-empty callback is handed on; without one, cancelled() stays false and no failure
    // is ever turned into a skip.
    if (fCancel) fClient.setCancel(fCancel);
  }

  QList<CheckStep> run() {
    const bool reached = endpoint();
    // The skip is recorded before bucket() would have run, so the list keeps the order Endpoint,
    // Bucket, ObjectLock, Write, Encryption whatever the outcome.
    if (!reached) skip(CheckStep::Kind::Bucket);
    const bool bucketThere = reached && bucket();
    // With lockDays 0 the ObjectLock step is neither run nor reported as skipped, so the list then
    // has four entries instead of five.
    if (fS.lockDays > 0) bucketThere ? objectLock() : skip(CheckStep::Kind::ObjectLock);
    bucketThere ? write() : skip(CheckStep::Kind::Write);
    encryption();
    return fSteps;
  }

private:
  static QString title(CheckStep::Kind kind) {
    switch (kind) {
    case CheckStep::Kind::Endpoint: return msg("OFFSITE_STEP_ENDPOINT");
    case CheckStep::Kind::Bucket: return msg("OFFSITE_STEP_BUCKET");
    case CheckStep::Kind::ObjectLock: return msg("OFFSITE_STEP_LOCK");
    case CheckStep::Kind::Write: return msg("OFFSITE_STEP_WRITE");
    case CheckStep::Kind::Encryption: return msg("OFFSITE_STEP_KEYS");
    }
    // Reached only for a Kind value outside the enumerators; the step then has an empty title.
    return {};
  }
  bool cancelled() const { return fCancel && fCancel(); }
  // Every step result passes through here. It returns true only for Ok, so a failure ended by the
  // cancel also returns false; the dependent steps are then skipped, and their skip() text reads
  // as cancelled.
  bool add(CheckStep::Kind kind, CheckStep::State state, const QString& text) {
    // A request ended by the cancel is no finding about the store.
    if (state == CheckStep::State::Failed && cancelled()) {
      state = CheckStep::State::Skipped;
      fSteps << CheckStep{kind, state, title(kind), msg("OFFSITE_CANCELLED")};
    } else {
      fSteps << CheckStep{kind, state, title(kind), text};
    }
    return state == CheckStep::State::Ok;
  }
  void skip(CheckStep::Kind kind) {
    add(kind, CheckStep::State::Skipped, cancelled() ? msg("OFFSITE_CANCELLED") : msg("OFFSITE_SKIPPED"));
  }
  bool fail(CheckStep::Kind kind, const QString& text) { return add(kind, CheckStep::State::Failed, text); }
  bool pass(CheckStep::Kind kind, const QString& text) { return add(kind, CheckStep::State::Ok, text); }

  bool endpoint() {
    const auto kind = CheckStep::Kind::Endpoint;
    if (const QString why = endpointProblem(fS); !why.isEmpty()) return fail(kind, why);
    // The first signed request of the check; its outcome separates an absent answer (status 0),
    // refused credentials and any other answer.
    const S3Result r = fClient.serviceAnswer();
    // AccessDenied: the signature held, only listing the buckets is not
    // granted to these keys (common for keys of one bucket).
    if (r.ok || (r.httpStatus == 403 && r.errorCode == u"AccessDenied"))
      return pass(kind, msg("OFFSITE_OK_ENDPOINT").arg(fS.endpoint));
    if (r.httpStatus == 0) return fail(kind, msg("OFFSITE_ERR_UNREACHABLE").arg(fS.endpoint, r.error));
    if (keysRefused(r)) return fail(kind, msg("OFFSITE_ERR_KEYS_REFUSED").arg(fS.endpoint, r.error));
    return fail(kind, msg("OFFSITE_ERR_ANSWER").arg(r.error));
  }

  bool bucket() {
    const auto kind = CheckStep::Kind::Bucket;
    // A name shorter than three characters is refused without a request, the same minimum that
    // problem() applies.
    if (fS.bucket.size() < 3) return fail(kind, msg("OFFSITE_ERR_BUCKET_NAME").arg(fS.bucket));
    const S3Result r = fClient.headBucket();
    if (r.ok) return pass(kind, msg("OFFSITE_OK_BUCKET").arg(fS.bucket));
    if (r.httpStatus == 404) return fail(kind, msg("OFFSITE_ERR_NO_BUCKET").arg(fS.bucket));
    if (r.httpStatus == 403) return fail(kind, msg("OFFSITE_ERR_BUCKET_DENIED").arg(fS.bucket, r.error));
    return fail(kind, msg("OFFSITE_ERR_ANSWER").arg(r.error));
  }

  void objectLock() {
    const auto kind = CheckStep::Kind::ObjectLock;
    bool enabled = false;
    const S3Result r = fClient.objectLockEnabled(&enabled);
    // enabled is read only after r.ok, since a failed request leaves it at false and would
    // otherwise be reported as a bucket without object lock.
    if (!r.ok) fail(kind, msg("OFFSITE_ERR_ANSWER").arg(r.error));
    else if (!enabled) fail(kind, msg("OFFSITE_ERR_NO_LOCK").arg(fS.bucket).arg(fS.lockDays));
    else pass(kind, msg("OFFSITE_OK_LOCK").arg(fS.lockDays));
  }

  void write() {
    const auto kind = CheckStep::Kind::Write;
    // E.g. prefix "/office-7/" gives "office-7/.norvik-probe".
    const QString key = probeKey(fS);
    const S3Result put = fClient.putBytes(key, kProbeBody);
    if (!put.ok) {
      fail(kind, msg("OFFSITE_ERR_WRITE").arg(key, put.error));
      return;
    }
    // By its version: in a versioned bucket (every bucket with object lock)
    // a delete without one only hides the object behind a marker.
    const S3Result del = fClient.deleteObject(key, QString::fromUtf8(put.headers.value("x-amz-version-id")));
    // A 403 on the delete still counts as a pass: the write succeeded, and the text says that the
    // probe is kept.
    if (del.ok) pass(kind, msg("OFFSITE_OK_WRITE").arg(key));
    else if (del.httpStatus == 403) pass(kind, msg("OFFSITE_OK_WRITE_KEPT").arg(key));
    else fail(kind, msg("OFFSITE_ERR_DELETE").arg(key, del.error));
  }

  // Sends no request to the store, so it runs even after a failed endpoint; a failure here becomes
  // a skip only if the cancel returns true at that moment.
  void encryption() {
    const auto kind = CheckStep::Kind::Encryption;
    if (!fS.encrypt) {
      add(kind, CheckStep::State::Skipped, msg("OFFSITE_ENCRYPT_OFF"));
      return;
    }
    if (fS.recipients.isEmpty()) {
      fail(kind, msg("OFFSITE_ERR_NO_RECIPIENTS"));
      return;
    }
    // Missing and unusable keys are gathered over all recipients so that one text names every
    // problem; NoGnuPG ends the step at once with a single message and drops the problems already
    // gathered.
    QStringList problems;
    for (const QString& r : fS.recipients) {
      switch (recipientKey(r, fKeyring)) {
      case RecipientKey::Usable: break;
      case RecipientKey::Missing: problems << msg("OFFSITE_ERR_KEY_MISSING").arg(r, fKeyring); break;
      case RecipientKey::Unusable: problems << msg("OFFSITE_ERR_KEY_UNUSABLE").arg(r); break;
      case RecipientKey::NoGnuPG:
        fail(kind, msg("OFFSITE_ERR_GNUPG"));
        return;
      }
    }
    // E.g. three usable recipients give the OK text with the count 3.
    if (problems.isEmpty()) pass(kind, msg("OFFSITE_OK_KEYS").arg(fS.recipients.size()));
    else fail(kind, problems.join(u'\n'));
  }

  const OffsiteSettings& fS;
  QString fKeyring;
  std::function<bool()> fCancel;
  S3Client fClient;
  QList<CheckStep> fSteps;
};

} // namespace

// E.g. prefix "office-7" gives "office-7/.norvik-probe"; an empty prefix or "/" gives
// ".norvik-probe" at the top of the bucket.
QString probeKey(const OffsiteSettings& s) {
  const QString prefix = s.cleanPrefix();
  return (prefix.isEmpty() ? QString() : prefix + u'/') + QStringLiteral(".norvik-probe");
}

QList<CheckStep> checkOffsite(const OffsiteSettings& s, const QString& keyringDir,
                              const std::function<bool()>& cancel) {
  return Check(s, keyringDir, cancel).run();
}

bool allPassed(const QList<CheckStep>& steps) {
  // Skipped steps, cancelled ones included, do not count against the result; an empty list gives
  // true.
  return std::none_of(steps.cbegin(), steps.cend(),
                      [](const CheckStep& s) { return s.state == CheckStep::State::Failed; });
}

QString checkReport(const QList<CheckStep>& steps) {
  QStringList lines;
  for (const CheckStep& s : steps) {
    const char* state = s.state == CheckStep::State::Ok       ? "OFFSITE_STATE_OK"
                        : s.state == CheckStep::State::Failed ? "OFFSITE_STATE_FAILED"
                                                              : "OFFSITE_STATE_SKIPPED";
    // The text of the encryption step may hold several lines joined by '\n', so one step can span
    // more than one line of the report.
    lines << QStringLiteral("%1 - %2: %3").arg(msg(state), s.title, s.text);
  }
  return lines.join(u'\n');
}

} // namespace offsite
