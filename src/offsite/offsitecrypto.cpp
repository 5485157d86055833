#include "offsite/offsitecrypto.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <cerrno>
#include <fcntl.h>
#include <gpgme.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace offsite {

namespace {

QString gpgError(gpgme_error_t err) { return QString::fromUtf8(gpgme_strerror(err)); }

// A GPGME context on the keyring `homeDir`, released with the object.
class Context {
public:
  explicit Context(const QString& homeDir) {
    static std::once_flag once;
    std::call_once(once, [] {
      gpgme_check_version(nullptr);
      setlocale(LC_ALL, "");
    });
    fError = gpgme_new(&fCtx);
    if (fError) return;
    gpgme_set_protocol(fCtx, GPGME_PROTOCOL_OpenPGP);
    if (homeDir.isEmpty()) return;  // GnuPG's own choice: GNUPGHOME or ~/.gnupg
    const QByteArray home = QFile::encodeName(homeDir);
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
  gpgme_data_t d = nullptr;
};

struct Keys {
  std::vector<gpgme_key_t> list;
  ~Keys() {
    for (gpgme_key_t k : list)
      if (k) gpgme_key_unref(k);
  }
};

bool makeKeyring(const QString& homeDir, QString* error) {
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
  if (gpgme_error_t err = gpgme_data_new_from_file(&in.d, path.constData(), 1)) {
    out.error = QStringLiteral("%1: %2").arg(keyFile, gpgError(err));
    return out;
  }
  if (gpgme_error_t err = gpgme_op_import(ctx.get(), in.d)) {
    out.error = QStringLiteral("%1: %2").arg(keyFile, gpgError(err));
    return out;
  }
  gpgme_import_result_t result = gpgme_op_import_result(ctx.get());
  if (!result || result->considered == 0 || !result->imports) {
    out.error = QStringLiteral("%1 holds no OpenPGP key").arg(keyFile);
    return out;
  }
  for (gpgme_import_status_t s = result->imports; s; s = s->next) {
    if (s->result || !s->fpr) continue;
    const QString fpr = QString::fromLatin1(s->fpr);
    if (!out.fingerprints.contains(fpr)) out.fingerprints << fpr;
  }
  // A private key never stays: its public part is exported, the whole key
  // deleted, and the public part imported again.
  for (const QString& fpr : std::as_const(out.fingerprints)) {
    gpgme_key_t secret = nullptr;
    if (gpgme_get_key(ctx.get(), fpr.toLatin1().constData(), &secret, 1) != 0 || !secret) continue;
    ++out.secretDropped;
    Data pub;
    gpgme_data_new(&pub.d);
    gpgme_error_t err = gpgme_op_export(ctx.get(), fpr.toLatin1().constData(), 0, pub.d);
    if (!err) err = gpgme_op_delete_ext(ctx.get(), secret, GPGME_DELETE_ALLOW_SECRET | GPGME_DELETE_FORCE);
    gpgme_key_unref(secret);
    if (!err) {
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
  out.ok = !out.fingerprints.isEmpty();
  if (!out.ok) out.error = QStringLiteral("no key of %1 could be imported").arg(keyFile);
  return out;
}

bool encryptFile(const QString& inPath, const std::function<bool(const char*, size_t)>& sink,
                 const QStringList& recipients, const QString& homeDir, bool compress, QString* error) {
  if (recipients.isEmpty()) {
    *error = QStringLiteral("no recipient to encrypt to");
    return false;
  }
  Context ctx(homeDir);
  if (ctx.error()) {
    *error = QStringLiteral("GnuPG cannot be used: %1").arg(gpgError(ctx.error()));
    return false;
  }
  Keys keys;
  for (const QString& r : recipients) {
    gpgme_key_t key = nullptr;
    const gpgme_error_t err = gpgme_get_key(ctx.get(), r.toLatin1().constData(), &key, 0);
    if (err || !key) {
      *error = QStringLiteral("the recipient %1 is not in the keyring %2 (import it with --import-offsite-key FILE)")
                   .arg(r, homeDir);
      return false;
    }
    keys.list.push_back(key);
    if (!key->can_encrypt || key->revoked || key->expired || key->disabled) {
      *error = QStringLiteral("the key of recipient %1 cannot encrypt (revoked, expired, disabled or sign-only)").arg(r);
      return false;
    }
  }
  keys.list.push_back(nullptr);

  const int inFd = ::open(QFile::encodeName(inPath).constData(), O_RDONLY | O_CLOEXEC);
  if (inFd < 0) {
    *error = QStringLiteral("%1 cannot be read").arg(inPath);
    return false;
  }
  // The message goes to `sink` as GnuPG writes it; a refusal there is
  // a write error that ends the operation.
  struct Sink {
    const std::function<bool(const char*, size_t)>* sink;
    bool refused = false;
  } target{&sink};
  gpgme_data_cbs callbacks{};
  callbacks.write = [](void* handle, const void* buffer, size_t size) -> ssize_t {
    auto* t = static_cast<Sink*>(handle);
    if (!(*t->sink)(static_cast<const char*>(buffer), size)) {
      t->refused = true;
      errno = EIO;
      return -1;
    }
    return ssize_t(size);
  };
  Data in, out;
  gpgme_error_t err = gpgme_data_new_from_fd(&in.d, inFd);
  if (!err) err = gpgme_data_new_from_cbs(&out.d, &callbacks, &target);
  if (!err) {
    gpgme_set_armor(ctx.get(), 0);
    const auto flags = gpgme_encrypt_flags_t(GPGME_ENCRYPT_ALWAYS_TRUST | (compress ? 0 : GPGME_ENCRYPT_NO_COMPRESS));
    err = gpgme_op_encrypt(ctx.get(), keys.list.data(), flags, in.d, out.d);
  }
  ::close(inFd);
  if (target.refused) {
    *error = QStringLiteral("encryption of %1 ended: its output could not be taken").arg(inPath);
    return false;
  }
  if (err) {
    *error = QStringLiteral("encryption of %1 failed: %2").arg(inPath, gpgError(err));
    return false;
  }
  gpgme_encrypt_result_t result = gpgme_op_encrypt_result(ctx.get());
  if (result && result->invalid_recipients) {
    *error = QStringLiteral("encryption of %1 refused the recipient %2: %3")
                 .arg(inPath, QString::fromLatin1(result->invalid_recipients->fpr),
                      gpgError(result->invalid_recipients->reason));
    return false;
  }
  return true;
}

bool decryptStream(int inFd, int outFd, const QString& homeDir, QString* error) {
  Context ctx(homeDir);
  if (ctx.error()) {
    *error = QStringLiteral("GnuPG cannot be used: %1").arg(gpgError(ctx.error()));
    return false;
  }
  Data in, out;
  gpgme_error_t err = gpgme_data_new_from_fd(&in.d, inFd);
  if (!err) err = gpgme_data_new_from_fd(&out.d, outFd);
  if (!err) err = gpgme_op_decrypt(ctx.get(), in.d, out.d);
  if (err) {
    const QString home = homeDir.isEmpty() ? QStringLiteral("your GnuPG keyring (GNUPGHOME or ~/.gnupg)") : homeDir;
    *error = gpg_err_code(err) == GPG_ERR_NO_SECKEY
                 ? QStringLiteral("no private key to decrypt it in %1").arg(home)
                 : QStringLiteral("decryption failed: %1").arg(gpgError(err));
    return false;
  }
  gpgme_decrypt_result_t result = gpgme_op_decrypt_result(ctx.get());
  if (result && result->unsupported_algorithm) {
    *error = QStringLiteral("decryption failed: unsupported algorithm %1")
                 .arg(QString::fromLatin1(result->unsupported_algorithm));
    return false;
  }
  return true;
}

} // namespace offsite
