#include "notify/smtpsender.h"

#include <QByteArray>
#include <cstring>

namespace notify {

namespace {

struct UploadSource {
  QByteArray data;
  qsizetype pos = 0;
};

size_t readUpload(char* buffer, size_t size, size_t count, void* userdata) {
  auto* src = static_cast<UploadSource*>(userdata);
  const qsizetype left = src->data.size() - src->pos;
  const qsizetype n = std::min<qsizetype>(left, static_cast<qsizetype>(size * count));
  if (n > 0) {
    std::memcpy(buffer, src->data.constData() + src->pos, static_cast<size_t>(n));
    src->pos += n;
  }
  return static_cast<size_t>(n);
}

void fail(QString* error, const QString& text) {
  if (error)
    *error = text;
}

} // namespace

bool sendMailMessage(const SmtpSettings& smtp, const MailMessage& message, const Timeouts& timeouts,
                     QString* error) {
  if (smtp.host.isEmpty()) {
    fail(error, QStringLiteral("no SMTP server configured"));
    return false;
  }
  if (!smtp.valid()) {
    fail(error, QStringLiteral("the SMTP server \"%1\" is not a usable host name or port").arg(smtp.host));
    return false;
  }
  QList<QByteArray> recipients;
  for (const QString& r : message.to) {
    const QString a = cleanAddress(r);
    if (!a.isEmpty())
      recipients.append('<' + a.toUtf8() + '>');
  }
  if (recipients.isEmpty()) {
    fail(error, QStringLiteral("no recipient"));
    return false;
  }

  CurlHandle curl(timeouts);
  if (!curl) {
    fail(error, QStringLiteral("libcurl could not create a handle"));
    return false;
  }
  CURL* h = curl.get();
  const QByteArray url = smtp.url().toUtf8();
  const QByteArray from = '<' + cleanAddress(message.from).toUtf8() + '>';
  const QByteArray user = smtp.user.toUtf8();
  const QByteArray password = smtp.password.toUtf8();
  UploadSource source{composeMail(message), 0};

  curl_easy_setopt(h, CURLOPT_URL, url.constData());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp");
  curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_NONE));
  curl_easy_setopt(h, CURLOPT_MAIL_FROM, from.constData());
  curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(h, CURLOPT_READFUNCTION, &readUpload);
  curl_easy_setopt(h, CURLOPT_READDATA, &source);
  curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(source.data.size()));
  if (smtp.login) {
    // Whatever mechanism the server offers (PLAIN, LOGIN, CRAM-MD5, ...).
    curl_easy_setopt(h, CURLOPT_USERNAME, user.constData());
    curl_easy_setopt(h, CURLOPT_PASSWORD, password.constData());
  }

  // One transaction per recipient, over the same connection: a server that
  // refuses one address (a typing error in the settings) would otherwise
  // cancel the mail for every administrator. The answer stays false then.
  // A server that cannot be reached, times out or refuses the login is not
  // asked again for the next recipient.
  QStringList failures;
  for (const QByteArray& r : recipients) {
    curl_slist* rcpt = curl_slist_append(nullptr, r.constData());
    curl_easy_setopt(h, CURLOPT_MAIL_RCPT, rcpt);
    source.pos = 0;
    QString why;
    const bool sent = curl.perform(&why);
    curl_easy_setopt(h, CURLOPT_MAIL_RCPT, static_cast<curl_slist*>(nullptr));
    curl_slist_free_all(rcpt);
    if (!sent) {
      failures.append(QString::fromUtf8(r) + QStringLiteral(": ") + why);
      // Refusals of a command (RCPT, MAIL, DATA) come back as send errors.
      if (curl.lastCode() != CURLE_SEND_ERROR)
        break;
    }
  }
  if (!failures.isEmpty())
    fail(error, failures.join(QStringLiteral("; ")));
  return failures.isEmpty();
}

} // namespace notify
