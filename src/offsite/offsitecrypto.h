#pragma once
// OpenPGP for the off-site copies, through GPGME: the machine keeps only the
// public keys of the recipients, in a keyring folder of its own under the
// data folder, and encrypts each archive to them before it leaves. Whoever
// holds one of the private keys decrypts an object with plain
// "gpg --decrypt". No private key is ever kept in that keyring: a key file
// that carries one is imported with its public part only.
#include <QString>
#include <QStringList>

#include <cstddef>
#include <functional>

namespace offsite {

// <data folder>/offsite-keyring: the keyring of the recipients' public keys.
QString keyringDir(const QString& dataFolder);

struct ImportResult {
  bool ok = false;
  QString error;
  QStringList fingerprints; // of the keys in the file, imported or already there
  int secretDropped = 0;    // private keys in the file that were not kept
};
// Imports the public keys of `keyFile` into the keyring `homeDir` (made,
// owner only, when missing).
ImportResult importKey(const QString& keyFile, const QString& homeDir);

// Whether an archive can be encrypted to `recipient` (a fingerprint) with
// the keyring `homeDir`: its public key is there and can encrypt.
enum class RecipientKey { Usable, Missing, Unusable, NoGnuPG };
RecipientKey recipientKey(const QString& recipient, const QString& homeDir);

// Whether every fingerprint of `recipients` is a key of the keyring
// `homeDir` that can encrypt; false with the reason.
bool checkRecipients(const QStringList& recipients, const QString& homeDir, QString* error);

// Encrypts the file `inPath` (binary OpenPGP) for every fingerprint of
// `recipients` in the keyring `homeDir`, streamed: `sink` gets the message
// piece by piece as GnuPG writes it, so memory stays flat whatever the size.
// GnuPG (the gpg that GPGME uses) reads the file itself and its output is
// read in large pieces: GPGME's own data path costs more time than the
// encryption. The keys are not checked here (checkRecipients); GnuPG
// refuses one it cannot use. False from `sink` ends the encryption (false
// returned). `compress` false leaves out GnuPG's compression, which only
// costs time on a file that is packed already (a cabinet). False with the
// reason.
bool encryptFile(const QString& inPath, const std::function<bool(const char*, size_t)>& sink,
                 const QStringList& recipients, const QString& homeDir, bool compress, QString* error);

// Decrypts the OpenPGP message read from `inFd` into `outFd`, streamed, with
// the private keys of the keyring `homeDir` (empty: the user's own, GNUPGHOME
// or ~/.gnupg, as with every GnuPG tool; a passphrase is asked by GnuPG's
// agent). The message's integrity check must hold. False with the reason.
bool decryptStream(int inFd, int outFd, const QString& homeDir, QString* error);

} // namespace offsite
