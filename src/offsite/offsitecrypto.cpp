/*
 * Wraps GPGME and the gpg program for the off-site copies: it fills and queries a keyring of
 * recipients' public keys, encrypts files by running gpg as a child process and decrypts streams
 * through GPGME. Context and Data are owning wrappers that release their GPGME handle when they
 * are destroyed. Each public function opens its own Context on the given home folder, so calls
 * share nothing but the one-time library setup and the cached gpg path. importKey makes the
 * keyring folder, imports the file and then removes any private key; recipientKey and
 * checkRecipients query that keyring per fingerprint; encryptFile hands gpg's output to the
 * caller's sink in pieces, and decryptStream works between two file descriptors.
 */
#include "offsite/offsitecrypto.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gpgme.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace offsite {

namespace {

QString gpgError(gpgme_error_t err) { return QString::fromUtf8(gpgme_strerror(err)); }

// The gpg program GPGME runs (its engine for OpenPGP).
QString gpgProgram() {
  // Computed once per process through the static local; if GPGME reports no OpenPGP engine file,
  // the bare name "gpg" is left to the program lookup of QProcess.
  static const QString program = [] {
    gpgme_check_version(nullptr);
    gpgme_engine_info_t info = nullptr;
    if (gpgme_get_engine_info(&info) == 0)
      for (; info; info = info->next)
        if (info->protocol == GPGME_PROTOCOL_OpenPGP && info->file_name) return QFile::decodeName(info->file_name);
    return QStringLiteral("gpg");
  }();
  return program;
}

// A GPGME context on the keyring `homeDir`, released with the object.
class Context {
public:
  explicit Context(const QString& homeDir) {
    static std::once_flag once;
    // call_once runs the version check, which GPGME needs before its other calls, and the
    // process-wide locale setup only once, even when contexts are created from several threads.
    std::call_once(once, [] {
      gpgme_check_version(nullptr);
      setlocale(LC_ALL, "");
    });
    // A failed gpgme_new leaves fCtx null; callers test error() before using get(), and the
    // destructor skips the release.
    fError = gpgme_new(&fCtx);
    if (fError) return;
    gpgme_set_protocol(fCtx, GPGME_PROTOCOL_OpenPGP);
    if (homeDir.isEmpty()) return;  // GnuPG's own choice: GNUPGHOME or ~/.gnupg
    const QByteArray home = QFile::encodeName(homeDir);
    // The file name is null, so the engine keeps its default gpg and only its home folder changes.
    fError = gpgme_ctx_set_engine_info(fCtx, GPGME_PROTOCOL_OpenPGP, nullptr, home.constData());
  }
  ~Context() {
    if (fCtx) gpgme_release(fCtx);
  }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  gpgme_ctx_t get() const { return fCtx; }
  gpgme_error_t error() const { return fError; }

private:
  gpgme_ctx_t fCtx = nullptr;
  gpgme_error_t fError = 0;
};

class Data {
public:
  Data() = default;
  ~Data() {
    if (d) gpgme_data_release(d);
  }
  Data(const Data&) = delete;
  Data& operator=(const Data&) = delete;
  // Null until a gpgme_data_new* call fills it; released only when set.
  gpgme_data_t d = nullptr;
};

// A key is usable only with the encrypt capability and none of the revoked, expired or disabled
// flags set.
bool canEncrypt(gpgme_key_t key) { return key->can_encrypt && !key->revoked && !key->expired && !key->disabled; }

bool makeKeyring(const QString& homeDir, QString* error) {
  // mkpath also succeeds on an existing folder, and chmod runs each time, so an existing keyring
  // with wider rights is narrowed to its owner.
  if (!QDir().mkpath(homeDir) || ::chmod(QFile::encodeName(homeDir).constData(), 0700) != 0) {
    *error = QStringLiteral("cannot make the keyring folder %1").arg(homeDir);
    return false;
  }
  return true;
}

} // namespace

QString keyringDir(const QString& dataFolder) { return QDir(dataFolder).filePath(QStringLiteral("offsite-keyring")); }

ImportResult importKey(const QString& keyFile, const QString& homeDir) {
  ImportResult out;
  if (!makeKeyring(homeDir, &out.error)) return out;
  Context ctx(homeDir);
  if (ctx.error()) {
    out.error = QStringLiteral("GnuPG cannot be used: %1").arg(gpgError(ctx.error()));
    return out;
  }
  Data in;
  const QByteArray path = QFile::encodeName(keyFile);
  // The last argument 1 makes GPGME read the whole file into memory at once.
  if (gpgme_error_t err = gpgme_data_new_from_file(&in.d, path.constData(), 1)) {
    out.error = QStringLiteral("%1: %2").arg(keyFile, gpgError(err));
    return out;
  }
  if (gpgme_error_t err = gpgme_op_import(ctx.get(), in.d)) {
    out.error = QStringLiteral("%1: %2").arg(keyFile, gpgError(err));
    return out;
  }
  gpgme_import_result_t result = gpgme_op_import_result(ctx.get());
  // Zero considered keys or no import record means the file held no key; this is reported as an
  // error rather than as a success with no fingerprint.
  if (!result || result->considered == 0 || !result->imports) {
    out.error = QStringLiteral("%1 holds no OpenPGP key").arg(keyFile);
    return out;
  }
  for (gpgme_import_status_t s = result->imports; s; s = s->next) {
    // Records with an error status or without a fingerprint are passed over, and a fingerprint
    // that appears in several records is added once.
    if (s->result || !s->fpr) continue;
    const QString fpr = QString::fromLatin1(s->fpr);
    if (!out.fingerprints.contains(fpr)) out.fingerprints << fpr;
  }
  // A private key never stays: its public part is exported, the whole key
  // deleted, and the public part imported again.
  for (const QString& fpr : std::as_const(out.fingerprints)) {
    gpgme_key_t secret = nullptr;
    // With secret 1, only a key whose private part is in the keyring is found; any error is taken
    // to mean none, and that fingerprint is left as it is.
    if (gpgme_get_key(ctx.get(), fpr.toLatin1().constData(), &secret, 1) != 0 || !secret) continue;
    ++out.secretDropped;
    Data pub;
    gpgme_data_new(&pub.d);
    // The export has to come before the delete, because afterwards the key would no longer be
    // there to export.
    gpgme_error_t err = gpgme_op_export(ctx.get(), fpr.toLatin1().constData(), 0, pub.d);
    if (!err) err = gpgme_op_delete_ext(ctx.get(), secret, GPGME_DELETE_ALLOW_SECRET | GPGME_DELETE_FORCE);
    gpgme_key_unref(secret);
    if (!err) {
      // The export leaves the data position at its end, so it is rewound before the import reads
      // it.
      gpgme_data_seek(pub.d, 0, SEEK_SET);
      err = gpgme_op_import(ctx.get(), pub.d);
    }
    if (err) {
      out.error = QStringLiteral("the private key %1 could not be removed from the keyring again: %2")
                      .arg(fpr, gpgError(err));
      return out;
    }
  }
  // Deleting a private key started GnuPG's agent for this keyring: it has
  // nothing more to do.
  if (out.secretDropped > 0)
    QProcess::execute(QStringLiteral("gpgconf"), {QStringLiteral("--homedir"), homeDir, QStringLiteral("--kill"),
                                                  QStringLiteral("gpg-agent")});
  // ok needs only one fingerprint; e.g. a file of two keys that are already in the keyring still
  // gives ok true with both.
  out.ok = !out.fingerprints.isEmpty();
  if (!out.ok) out.error = QStringLiteral("no key of %1 could be imported").arg(keyFile);
  return out;
}

RecipientKey recipientKey(const QString& recipient, const QString& homeDir) {
  // A keyring that was never made holds no key (and is not made by asking).
  if (!homeDir.isEmpty() && !QFileInfo(homeDir).isDir()) return RecipientKey::Missing;
  Context ctx(homeDir);
  if (ctx.error()) return RecipientKey::NoGnuPG;
  gpgme_key_t key = nullptr;
  // With secret 0 the public key is looked up; any lookup error counts as Missing.
  if (gpgme_get_key(ctx.get(), recipient.toLatin1().constData(), &key, 0) != 0 || !key) return RecipientKey::Missing;
  const bool usable = canEncrypt(key);
  gpgme_key_unref(key);
  return usable ? RecipientKey::Usable : RecipientKey::Unusable;
}

bool checkRecipients(const QStringList& recipients, const QString& homeDir, QString* error) {
  if (recipients.isEmpty()) {
    *error = QStringLiteral("no recipient to encrypt to");
    return false;
  }
  for (const QString& r : recipients) {
    // Stops at the first recipient that is not usable, whereas the check step's encryption() lists
    // every one.
    switch (recipientKey(r, homeDir)) {
    case RecipientKey::Usable: continue;
    case RecipientKey::Missing:
      *error = QStringLiteral("the recipient %1 is not in the keyring %2 (import it with --import-offsite-key FILE)")
                   .arg(r, homeDir);
      return false;
    case RecipientKey::Unusable:
      *error = QStringLiteral("the key of recipient %1 cannot encrypt (revoked, expired, disabled or sign-only)").arg(r);
      return false;
    case RecipientKey::NoGnuPG:
      *error = QStringLiteral("GnuPG cannot be used for the keyring %1").arg(homeDir);
      return false;
    }
  }
  return true;
}

bool encryptFile(const QString& inPath, const std::function<bool(const char*, size_t)>& sink,
                 const QStringList& recipients, const QString& homeDir, bool compress, QString* error) {
  if (recipients.isEmpty()) {
    *error = QStringLiteral("no recipient to encrypt to");
    return false;
  }
  QStringList args;
  if (!homeDir.isEmpty()) args << QStringLiteral("--homedir") << homeDir;
  args << QStringLiteral("--batch") << QStringLiteral("--no-tty") << QStringLiteral("--quiet")
       << QStringLiteral("--always-trust") << QStringLiteral("--output") << QStringLiteral("-");
  if (!compress) args << QStringLiteral("--compress-level") << QStringLiteral("0");
  // By fingerprint: that key, and its subkey for encryption.
  for (const QString& r : recipients) args << QStringLiteral("--recipient") << r;
  args << QStringLiteral("--encrypt");

  QProcess gpg;
  gpg.setProgram(gpgProgram());
  gpg.setArguments(args);
  // gpg reads the file itself as its standard input, and the ReadOnly mode leaves this process no
  // write channel to it.
  gpg.setStandardInputFile(inPath);
  gpg.start(QIODevice::ReadOnly);
  if (!gpg.waitForStarted(30000)) {
    *error = QStringLiteral("GnuPG (%1) cannot be started: %2").arg(gpg.program(), gpg.errorString());
    return false;
  }
  QByteArray chunk;
  bool refused = false;
  for (;;) {
    // waitForReadyRead(-1) blocks without a timeout and returns false once gpg has ended with no
    // more output; each read takes at most 1 MiB (1 << 20 bytes).
    if (gpg.bytesAvailable() == 0 && !gpg.waitForReadyRead(-1)) break;  // GnuPG has ended
    chunk = gpg.read(1 << 20);
    if (!chunk.isEmpty() && !sink(chunk.constData(), size_t(chunk.size()))) {
      refused = true;
      gpg.kill();
      break;
    }
  }
  // Also collects the end of a gpg that was killed, so that its state is final before it is read
  // below.
  gpg.waitForFinished(-1);
  if (!refused) {
    // Output that arrived together with the process's end is handed to the sink here, after the
    // loop.
    chunk = gpg.readAllStandardOutput();  // what came with the end
    if (!chunk.isEmpty() && !sink(chunk.constData(), size_t(chunk.size()))) refused = true;
  }
  // Checked before the exit status, so a kill caused by the sink is reported as refused output
  // rather than as an abnormal end of GnuPG.
  if (refused) {
    *error = QStringLiteral("encryption of %1 ended: its output could not be taken").arg(inPath);
    return false;
  }
  if (gpg.exitStatus() != QProcess::NormalExit || gpg.exitCode() != 0) {
    // GnuPG's error output is condensed into one line; e.g. a failure gives "GnuPG exit code 2
    // (…)".
    const QString said = QString::fromLocal8Bit(gpg.readAllStandardError()).trimmed().simplified();
    *error = QStringLiteral("encryption of %1 failed: GnuPG %2%3")
                 .arg(inPath,
                      gpg.exitStatus() == QProcess::NormalExit ? QStringLiteral("exit code %1").arg(gpg.exitCode())
                                                               : QStringLiteral("ended abnormally"),
                      said.isEmpty() ? QString() : QStringLiteral(" (") + said + u')');
    return false;
  }
  return true;
}

bool decryptStream(int inFd, int outFd, const QString& homeDir, QString* error) {
  // Both descriptors stay with the caller: GPGME reads and writes them but does not close them.
  Context ctx(homeDir);
  if (ctx.error()) {
    *error = QStringLiteral("GnuPG cannot be used: %1").arg(gpgError(ctx.error()));
    return false;
  }
  Data in, out;
  gpgme_error_t err = gpgme_data_new_from_fd(&in.d, inFd);
  if (!err) err = gpgme_data_new_from_fd(&out.d, outFd);
  if (!err) err = gpgme_op_decrypt(ctx.get(), in.d, out.d);
  // A missing private key gets its own message naming the keyring searched; every other error
  // passes on GPGME's text.
  if (err) {
    const QString home = homeDir.isEmpty() ? QStringLiteral("your GnuPG keyring (GNUPGHOME or ~/.gnupg)") : homeDir;
    *error = gpg_err_code(err) == GPG_ERR_NO_SECKEY
                 ? QStringLiteral("no private key to decrypt it in %1").arg(home)
                 : QStringLiteral("decryption failed: %1").arg(gpgError(err));
    return false;
  }
  gpgme_decrypt_result_t result = gpgme_op_decrypt_result(ctx.get());
  // A decryption that GPGME reports as succeeded is still refused when its result names an
  // unsupported algorithm.
  if (result && result->unsupported_algorithm) {
    *error = QStringLiteral("decryption failed: unsupported algorithm %1")
                 .arg(QString::fromLatin1(result->unsupported_algorithm));
    return false;
  }
  return true;
}

} // namespace offsite
