/*
 * Talks to an S3 service over libcurl. The request methods describe their call in a Request and
 * hand it to perform(), which repeats performOnce() with doubling pauses while the failure is
 * retriable and no attempt limit, deadline or cancel ends it. Each attempt uses a fresh curl
 * handle, and its read, write and header callbacks share a Transfer record. The same Request
 * serves every attempt, so a download resumes from the bytes its sink already took.
 */
#include "offsite/s3client.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QUrl>
#include <QXmlStreamReader>

#include <algorithm>
#include <cstring>
#include <curl/curl.h>
#include <openssl/evp.h>

#include "notify/curlhandle.h"

namespace offsite {

namespace {

// SHA-256 of no bytes, the payload hash of requests without a body.
const QByteArray kEmptySha256 = QByteArrayLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

// The pause between tries doubles from 1 s up to this cap: 1, 2, 4, 8, 16, then 30 s from the
// sixth pause on.
constexpr int kMaxBackoffMs = 30000;
constexpr long kUploadBufferBytes = 1024L * 1024;

// Escapes every byte outside the unreserved set, including '=', '&' and '/', so a name or value
// cannot break the query apart.
QByteArray encodeQueryPart(const QByteArray& v) { return QUrl::toPercentEncoding(QString::fromUtf8(v)); }

// The first text of element `name` in an XML answer; empty when there is none.
QString xmlText(const QByteArray& xml, const QString& name) {
  QXmlStreamReader r(xml);
  while (!r.atEnd()) {
    r.readNext();
    // The first match at any depth wins, and IncludeChildElements joins the text of nested
    // elements.
    if (r.isStartElement() && r.name() == name) return r.readElementText(QXmlStreamReader::IncludeChildElements);
  }
  return {};
}

// The texts of the children of every element `record`, one map per record.
QList<QMap<QString, QString>> xmlRecords(const QByteArray& xml, const QString& record) {
  QList<QMap<QString, QString>> out;
  QXmlStreamReader r(xml);
  while (!r.atEnd()) {
    r.readNext();
    if (!r.isStartElement() || r.name() != record) continue;
    QMap<QString, QString> fields;
    while (r.readNextStartElement()) fields.insert(r.name().toString(), r.readElementText(QXmlStreamReader::IncludeChildElements));
    out << fields;
  }
  return out;
}

// A network failure (no answer) or an answer that says "later".
bool retriable(const S3Result& r) {
  // No HTTP status at all means the connection or the transfer failed before an answer came.
  if (r.httpStatus == 0) return true;
  // RequestTimeout is matched by its S3 code, whatever status it arrives with.
  return r.httpStatus >= 500 || r.httpStatus == 408 || r.httpStatus == 429 || r.errorCode == u"RequestTimeout";
}

// MD5 and SHA-256 of a body in one pass, by OpenSSL's libcrypto (its
// SHA-256 uses the processor's SHA extensions where there are some).
class Digests {
public:
  Digests() {
    // A null context or a failed init leaves fOk false; after that add() feeds nothing and
    // finish() returns false.
    fOk = fMd5 && fSha && EVP_DigestInit_ex(fMd5, EVP_md5(), nullptr) == 1 &&
          EVP_DigestInit_ex(fSha, EVP_sha256(), nullptr) == 1;
  }
  ~Digests() {
    EVP_MD_CTX_free(fMd5);
    EVP_MD_CTX_free(fSha);
  }
  Digests(const Digests&) = delete;
  Digests& operator=(const Digests&) = delete;

  void add(const char* data, qint64 n) {
    fOk = fOk && EVP_DigestUpdate(fMd5, data, size_t(n)) == 1 && EVP_DigestUpdate(fSha, data, size_t(n)) == 1;
  }
  bool finish(PayloadDigest* out) {
    unsigned char md5[EVP_MAX_MD_SIZE], sha[EVP_MAX_MD_SIZE];
    unsigned int md5Size = 0, shaSize = 0;
    fOk = fOk && EVP_DigestFinal_ex(fMd5, md5, &md5Size) == 1 && EVP_DigestFinal_ex(fSha, sha, &shaSize) == 1;
    if (!fOk) return false;
    out->md5 = QByteArray(reinterpret_cast<const char*>(md5), int(md5Size));
    out->sha256 = QByteArray(reinterpret_cast<const char*>(sha), int(shaSize));
    return true;
  }

private:
  EVP_MD_CTX* fMd5 = EVP_MD_CTX_new();
  EVP_MD_CTX* fSha = EVP_MD_CTX_new();
  bool fOk = false;
};

PayloadDigest digestOfBytes(const QByteArray& bytes) {
  PayloadDigest d;
  Digests digests;
  digests.add(bytes.constData(), bytes.size());
  if (!digests.finish(&d)) {
    // Without OpenSSL's digests (never seen): Qt's own, slower.
    d.md5 = QCryptographicHash::hash(bytes, QCryptographicHash::Md5);
    d.sha256 = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
  }
  d.length = bytes.size();
  return d;
}

} // namespace

// Reads the range once through a 1 MiB buffer and feeds both digests together. A negative length
// runs to the file's end: a 10 MiB file at offset 4 MiB gives length 6 MiB and six reads.
bool digestOf(const QString& path, qint64 offset, qint64 length, PayloadDigest* out, QString* error) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly) || !f.seek(offset)) {
    if (error) *error = QStringLiteral("%1: %2").arg(path, f.errorString());
    return false;
  }
  if (length < 0) length = f.size() - offset;
  Digests digests;
  QByteArray buffer(1 << 20, Qt::Uninitialized);
  qint64 left = length;
  while (left > 0) {
    // Each read asks for at most what is left of the range, so no byte past offset+length enters
    // the digests.
    const qint64 n = f.read(buffer.data(), std::min<qint64>(left, buffer.size()));
    if (n <= 0) {
      if (error) *error = QStringLiteral("%1: cannot be read whole (%2)").arg(path, f.errorString());
      return false;
    }
    digests.add(buffer.constData(), n);
    left -= n;
  }
  if (!digests.finish(out)) {
    if (error) *error = QStringLiteral("%1: its checksums cannot be computed (OpenSSL)").arg(path);
    return false;
  }
  out->length = length;
  return true;
}

QByteArray lockTimeText(const QDateTime& utc) {
  // The value is converted with toUTC() first, so a local time still comes out as the matching UTC
  // instant with the Z suffix.
  return utc.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ")).toLatin1();
}

// Built by a request method and passed by reference to perform(), which keeps it over all
// attempts. performOnce() reads it and updates delivered and etag.
struct S3Client::Request {
  QByteArray method = "GET";
  QString key;
  bool service = false; // the endpoint itself, no bucket
  QList<QPair<QByteArray, QByteArray>> query;
  QMap<QByteArray, QByteArray> headers;
  // Body: a byte range of a file, or bytes.
  QString path;
  qint64 offset = 0;
  qint64 length = 0;
  QByteArray bytes;
  bool hasBody = false;
  PayloadDigest digest;      // of the body
  bool headOnly = false;
  std::function<bool(const char*, size_t)> sink;  // GET into a sink
  // Bytes the sink took in earlier attempts and the object's ETag then: a
  // retried download goes on from there (Range, If-Match), never from the start.
  qint64 delivered = 0;
  QByteArray etag;
};

S3Client::S3Client(OffsiteSettings settings) : fSettings(std::move(settings)) {}

QByteArray S3Client::urlOf(const QString& key, const QList<QPair<QByteArray, QByteArray>>& query) const {
  QUrl base(fSettings.endpoint);
  QByteArray url = base.scheme().toLatin1() + "://";
  QByteArray host = QUrl::toAce(base.host());
  if (base.port() > 0) host += ':' + QByteArray::number(base.port());
  const QByteArray encodedKey = QUrl::toPercentEncoding(key, "/");
  if (fSettings.addressing == OffsiteSettings::Addressing::VirtualHost)
    url += QUrl::toPercentEncoding(fSettings.bucket) + '.' + host + '/' + encodedKey;
  else
    url += host + '/' + QUrl::toPercentEncoding(fSettings.bucket) + (key.isEmpty() ? QByteArray() : '/' + encodedKey);
  QList<QPair<QByteArray, QByteArray>> sorted = query;
  std::sort(sorted.begin(), sorted.end());
  for (qsizetype i = 0; i < sorted.size(); ++i)
    url += (i ? '&' : '?') + encodeQueryPart(sorted[i].first) + '=' + encodeQueryPart(sorted[i].second);
  return url;
}

QByteArray S3Client::serviceUrl() const {
  const QUrl base(fSettings.endpoint);
  QByteArray url = base.scheme().toLatin1() + "://" + QUrl::toAce(base.host());
  if (base.port() > 0) url += ':' + QByteArray::number(base.port());
  return url + '/';
}

// Stops on success, on a local or non-retriable failure, at the attempt limit, when the deadline
// is shorter than the coming pause, or on cancel during a pause. It returns the last attempt's
// result, with attempts set to the number of tries.
S3Result S3Client::perform(Request& r) {
  S3Result result;
  int backoffMs = 1000;
  for (int attempt = 1;; ++attempt) {
    bool local = false;
    result = performOnce(r, &local);
    result.attempts = attempt;
    if (result.ok || local || !retriable(result)) return result;
    if (fMaxAttempts > 0 && attempt >= fMaxAttempts) return result;
    // After a pause longer than the time left, performOnce() would only find the deadline passed,
    // so the error says here why the tries ended.
    if (!fDeadline.isForever() && fDeadline.remainingTime() < backoffMs) {
      result.error += QStringLiteral(" (given up after %1 attempt(s): the time limit of the upload is reached)")
                          .arg(attempt);
      return result;
    }
    // Sleeps of at most 200 ms let a cancel be noticed within that time, and the 1 ms floor keeps
    // each sleep above zero.
    for (QDeadlineTimer pause(backoffMs); !pause.hasExpired();) {
      if (fCancel && fCancel()) {
        result.error += QStringLiteral(" (the program is stopping)");
        return result;
      }
      QThread::msleep(ulong(std::min<qint64>(200, std::max<qint64>(1, pause.remainingTime()))));
    }
    backoffMs = std::min(backoffMs * 2, kMaxBackoffMs);
  }
}

namespace {

// Holds the state of one attempt, shared by the callbacks through their user pointer. For a body
// either file or bytes is set. Without a body both stay null and left is 0, so readBody only ends
// the upload.
struct Transfer {
  QFile* file = nullptr;
  const QByteArray* bytes = nullptr;
  qint64 left = 0;
  qint64 bytePos = 0;
  bool readFailed = false;
  CURL* curl = nullptr;
  QByteArray body;
  QMap<QByteArray, QByteArray> headers;
  const std::function<bool(const char*, size_t)>* sink = nullptr;
  bool sinkRefused = false;
  qint64* delivered = nullptr;
  bool resumed = false;  // asked from delivered on: only 206 may be taken
};

// Hands libcurl at most what is left of the body; returning 0 ends it. A file that yields nothing
// before its range is used up sets readFailed and aborts, which performOnce() reports as a local
// failure.
size_t readBody(char* buffer, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const qint64 want = std::min<qint64>(qint64(size * count), t->left);
  if (want <= 0) return 0;
  qint64 n = 0;
  if (t->file) {
    n = t->file->read(buffer, want);
    if (n <= 0) {
      t->readFailed = true;
      return CURL_READFUNC_ABORT;
    }
  } else {
    std::memcpy(buffer, t->bytes->constData() + t->bytePos, size_t(want));
    t->bytePos += want;
    n = want;
  }
  t->left -= n;
  return size_t(n);
}

// In a 2xx answer to a request with a sink, data goes to the sink and counts into delivered.
// Anything else, such as error XML or a listing page, is kept in body. The status is read on every
// call because error answers arrive here too.
size_t writeBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  long status = 0;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
  if (t->sink && *t->sink && status >= 200 && status < 300) {
    // A resumed GET takes only 206, since a 200 would hand the sink the whole object again.
    // Returning fewer bytes than offered makes libcurl end the transfer with an error.
    if ((t->resumed && status != 206) || !(*t->sink)(data, n)) {
      t->sinkRefused = true;
      return 0;
    }
    *t->delivered += qint64(n);
    return n;
  }
  // Appending stops once body holds 1 MiB (the last chunk may overshoot it). Later data is still
  // accepted, so the transfer completes.
  if (t->body.size() < (1 << 20)) t->body.append(data, qsizetype(n));
  return n;
}

// Non-zero aborts the transfer with CURLE_ABORTED_BY_CALLBACK, which performOnce() counts as
// local, so no retry follows.
int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* cancel = static_cast<const std::function<bool()>*>(user);
  return (*cancel)() ? 1 : 0;
}

// Header names are stored in lower case, and a repeated name keeps its last value. Returning the
// full size is needed, or libcurl fails the transfer.
size_t headerLine(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const QByteArray line = QByteArray(data, qsizetype(size * count)).trimmed();
  if (line.startsWith("HTTP/")) t->headers.clear();  // a new answer (after 100 Continue)
  const int colon = line.indexOf(':');
  if (colon > 0) t->headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
  return size * count;
}

} // namespace

// Failures before anything is sent (no handle, deadline spent, file not opened) and failures on
// this side during the transfer set *local, so perform() does not try again.
S3Result S3Client::performOnce(Request& r, bool* local) {
  S3Result result;
  notify::Timeouts timeouts;
  timeouts.totalMs = 0;
  notify::CurlHandle handle(timeouts);
  if (!handle) {
    result.error = QStringLiteral("libcurl could not create a handle");
    *local = true;
    return result;
  }
  CURL* c = handle.get();
  if (!fDeadline.isForever()) {
    const qint64 left = fDeadline.remainingTime();
    if (left <= 0) {
      result.error = QStringLiteral("the time limit of the upload is reached");
      *local = true;
      return result;
    }
    // With 90 s of the deadline left, this attempt may take at most 90 s, so a stalled transfer
    // cannot outlast it.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(left));
  } else {
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 0L);
  }

  Transfer t;
  t.curl = c;
  // file stays open on this stack frame for the whole attempt, and Transfer holds only its
  // address. It is opened only for a body that comes from a path.
  QFile file(r.path);
  if (r.hasBody) {
    if (!r.path.isEmpty()) {
      if (!file.open(QIODevice::ReadOnly) || !file.seek(r.offset)) {
        result.error = QStringLiteral("%1: %2").arg(r.path, file.errorString());
        *local = true;
        return result;
      }
      t.file = &file;
      t.left = r.length;
    } else {
      t.bytes = &r.bytes;
      t.left = r.bytes.size();
    }
  }
  t.sink = &r.sink;
  t.delivered = &r.delivered;

  const QByteArray url = r.service ? serviceUrl() : urlOf(r.key, r.query);
  // The signing scope names the region: region eu-1 gives aws:amz:eu-1:s3.
  const QByteArray sigv4 = "aws:amz:" + fSettings.region.toUtf8() + ":s3";
  const QByteArray user = fSettings.accessKey.toUtf8();
  const QByteArray password = fSettings.secretKey.toUtf8();
  curl_easy_setopt(c, CURLOPT_URL, url.constData());
  curl_easy_setopt(c, CURLOPT_AWS_SIGV4, sigv4.constData());
  curl_easy_setopt(c, CURLOPT_USERNAME, user.constData());
  curl_easy_setopt(c, CURLOPT_PASSWORD, password.constData());
  // Any other scheme fails with CURLE_UNSUPPORTED_PROTOCOL, which counts as local.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  const QByteArray caFile = QFile::encodeName(fSettings.caFile);
  if (!fSettings.caFile.isEmpty()) {
    // The own CA besides the system's store (the folder of hashed certificates).
    curl_easy_setopt(c, CURLOPT_CAINFO, caFile.constData());
    if (QFileInfo(QStringLiteral("/etc/ssl/certs")).isDir()) curl_easy_setopt(c, CURLOPT_CAPATH, "/etc/ssl/certs");
  }
  // Caps the send rate only: maxKBps 500 gives 512000 bytes per second.
  if (fSettings.maxKBps > 0)
    curl_easy_setopt(c, CURLOPT_MAX_SEND_SPEED_LARGE, curl_off_t(fSettings.maxKBps) * 1024);
  // Progress calls are switched on only when there is a cancel function, so progress() never gets
  // an empty one.
  if (fCancel) {
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &fCancel);
  }
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, headerLine);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, writeBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

  QList<QByteArray> headerTexts;
  QMap<QByteArray, QByteArray> headers = r.headers;
  // A map keeps each header name once. For a body, the payload hash and Content-MD5 replace any
  // header of the same name from extra.
  if (r.hasBody) {
    headers.insert("x-amz-content-sha256", r.digest.sha256.toHex());
    headers.insert("Content-MD5", r.digest.md5.toBase64());
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    // Larger pieces than libcurl's 64 KiB: fewer reads and sends per body.
    curl_easy_setopt(c, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferBytes);
    // The declared size matches what readBody gives: r.length for a file range, or the byte count
    // for bytes.
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, curl_off_t(r.hasBody ? (r.path.isEmpty() ? r.bytes.size() : r.length) : 0));
    curl_easy_setopt(c, CURLOPT_READFUNCTION, readBody);
    curl_easy_setopt(c, CURLOPT_READDATA, &t);
    // CURLOPT_UPLOAD alone sends a PUT, so a POST with a body, as in completeMultipart, is renamed
    // here.
    if (r.method != "PUT") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, r.method.constData());
  } else {
    headers.insert("x-amz-content-sha256", kEmptySha256);
    if (r.headOnly) curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    else if (r.method == "PUT" || r.method == "POST") {
      curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, curl_off_t(0));
      curl_easy_setopt(c, CURLOPT_READFUNCTION, readBody);
      curl_easy_setopt(c, CURLOPT_READDATA, &t);
      if (r.method != "PUT") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, r.method.constData());
    } else if (r.method != "GET") {
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, r.method.constData());
    } else if (r.sink && r.delivered > 0) {
      headers.insert("Range", "bytes=" + QByteArray::number(r.delivered) + '-');
      if (!r.etag.isEmpty()) headers.insert("If-Match", r.etag);
      t.resumed = true;
    }
  }
  struct curl_slist* list = nullptr;
  for (auto it = headers.constBegin(); it != headers.constEnd(); ++it) {
    headerTexts << (it.value().isEmpty() ? it.key() + ':' : it.key() + ": " + it.value());
    list = curl_slist_append(list, headerTexts.last().constData());
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);

  QString curlError;
  const bool transferred = handle.perform(&curlError);
  // The list is freed only after the transfer, since libcurl reads it while the transfer runs.
  curl_slist_free_all(list);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &result.httpStatus);
  result.headers = t.headers;
  result.body = t.body;
  // Only the first sink attempt records the ETag; later attempts keep it, so If-Match names the
  // version the earlier bytes came from.
  if (r.sink && r.etag.isEmpty()) r.etag = t.headers.value("etag");
  const QString what = QStringLiteral("%1 %2").arg(QString::fromLatin1(r.headOnly ? "HEAD" : r.method),
                                                   QString::fromUtf8(url.left(url.indexOf('?') < 0 ? url.size() : url.indexOf('?'))));
  if (!transferred) {
    if (t.readFailed) {
      result.error = QStringLiteral("%1: %2 could not be read (%3)").arg(what, r.path, file.errorString());
      *local = true;
    } else if (t.sinkRefused) {
      result.error = QStringLiteral("%1: the download could not be stored").arg(what);
      *local = true;
    } else {
      result.error = QStringLiteral("%1: %2").arg(what, curlError);
      // A URL or TLS set-up that cannot work is no network hiccup.
      const CURLcode code = handle.lastCode();
      *local = code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_SSL_CACERT_BADFILE ||
               code == CURLE_ABORTED_BY_CALLBACK;
    }
    // After a sink refusal the answer's status is kept. Any other transfer failure reports 0,
    // which retriable() treats as a network error.
    result.httpStatus = t.sinkRefused ? result.httpStatus : 0;
    return result;
  }
  // CompleteMultipartUpload may answer 200 with an error in its body.
  const bool errorBody = t.body.contains("<Error>");
  if (result.httpStatus >= 200 && result.httpStatus < 300 && !errorBody) {
    result.ok = true;
    return result;
  }
  result.errorCode = xmlText(t.body, QStringLiteral("Code"));
  const QString message = xmlText(t.body, QStringLiteral("Message"));
  result.error = QStringLiteral("%1: HTTP %2%3%4")
                     .arg(what)
                     .arg(result.httpStatus)
                     .arg(result.errorCode.isEmpty() ? QString() : QStringLiteral(" ") + result.errorCode)
                     .arg(message.isEmpty() ? QString() : QStringLiteral(" (") + message + QLatin1Char(')'));
  if (errorBody && result.httpStatus < 300) result.httpStatus = 500;  // retried like a server error
  return result;
}

// Appends each page's Contents records and asks for the next page with its continuation token,
// until IsTruncated is not true or no token comes. A failed page returns its error, with out
// holding the earlier pages.
S3Result S3Client::listObjects(const QString& prefix, QList<S3Object>* out) {
  out->clear();
  QByteArray token;
  for (;;) {
    Request r;
    r.query = {{"list-type", "2"}, {"prefix", prefix.toUtf8()}};
    if (!token.isEmpty()) r.query.append({"continuation-token", token});
    S3Result res = perform(r);
    if (!res.ok) return res;
    for (const QMap<QString, QString>& f : xmlRecords(res.body, QStringLiteral("Contents"))) {
      S3Object o;
      o.key = f.value(QStringLiteral("Key"));
      o.size = f.value(QStringLiteral("Size")).toLongLong();
      o.lastModified = QDateTime::fromString(f.value(QStringLiteral("LastModified")), Qt::ISODateWithMs).toUTC();
      *out << o;
    }
    const bool truncated = xmlText(res.body, QStringLiteral("IsTruncated")) == u"true";
    token = xmlText(res.body, QStringLiteral("NextContinuationToken")).toUtf8();
    if (!truncated || token.isEmpty()) return res;
  }
}

S3Result S3Client::headObject(const QString& key, qint64* size) {
  Request r;
  r.key = key;
  r.headOnly = true;
  S3Result res = perform(r);
  // The size is -1 when the answer has no content-length header.
  if (res.ok && size) *size = res.headers.value("content-length", "-1").toLongLong();
  return res;
}

// One Request for all attempts is what lets perform() resume, because delivered and etag persist
// between tries.
S3Result S3Client::getObject(const QString& key, const std::function<bool(const char*, size_t)>& sink) {
  Request r;
  r.key = key;
  r.sink = sink;
  return perform(r);
}

S3Result S3Client::deleteObject(const QString& key, const QString& versionId) {
  Request r;
  r.method = "DELETE";
  r.key = key;
  if (!versionId.isEmpty()) r.query = {{"versionId", versionId.toUtf8()}};
  return perform(r);
}

// Without a digest, the file is read once for its checksums before the upload reads it again. The
// length sent is the digest's, so a supplied digest has to describe the file as it now is.
S3Result S3Client::putFile(const QString& key, const QString& path, const QMap<QByteArray, QByteArray>& extra,
                           const PayloadDigest* digest) {
  Request r;
  r.method = "PUT";
  r.key = key;
  r.headers = extra;
  r.path = path;
  r.hasBody = true;
  QString error;
  if (digest) {
    r.digest = *digest;
  } else if (!digestOf(path, 0, -1, &r.digest, &error)) {
    S3Result res;
    res.error = error;
    return res;
  }
  r.length = r.digest.length;
  return perform(r);
}

S3Result S3Client::putBytes(const QString& key, const QByteArray& bytes, const QMap<QByteArray, QByteArray>& extra) {
  Request r;
  r.method = "PUT";
  r.key = key;
  r.headers = extra;
  r.bytes = bytes;
  r.hasBody = true;
  r.digest = digestOfBytes(bytes);
  return perform(r);
}

S3Result S3Client::serviceAnswer() {
  Request r;
  r.service = true;
  return perform(r);
}

S3Result S3Client::headBucket() {
  Request r;
  r.headOnly = true;
  return perform(r);
}

// A successful answer without an UploadId is turned into a failure, so ok never comes with an
// empty id.
S3Result S3Client::createMultipart(const QString& key, const QMap<QByteArray, QByteArray>& extra, QString* uploadId) {
  Request r;
  r.method = "POST";
  r.key = key;
  r.headers = extra;
  r.query = {{"uploads", ""}};
  S3Result res = perform(r);
  if (res.ok) {
    *uploadId = xmlText(res.body, QStringLiteral("UploadId"));
    if (uploadId->isEmpty()) {
      res.ok = false;
      res.error = QStringLiteral("the server answered no upload id for %1").arg(key);
    }
  }
  return res;
}

S3Result S3Client::uploadPart(const QString& key, const QString& uploadId, int number, const QString& path,
                              qint64 offset, qint64 length, QByteArray* etag) {
  Request r;
  r.method = "PUT";
  r.key = key;
  r.query = {{"partNumber", QByteArray::number(number)}, {"uploadId", uploadId.toUtf8()}};
  r.path = path;
  r.offset = offset;
  r.length = length;
  r.hasBody = true;
  QString error;
  // The range is hashed once, before perform(), so every retry sends it under the same checksums.
  if (!digestOf(path, offset, length, &r.digest, &error)) {
    S3Result res;
    res.error = error;
    return res;
  }
  S3Result res = perform(r);
  // The ETag is empty when the answer has no etag header.
  if (res.ok) *etag = res.headers.value("etag");
  return res;
}

S3Result S3Client::uploadPart(const QString& key, const QString& uploadId, int number, const QByteArray& bytes,
                              QByteArray* etag) {
  Request r;
  r.method = "PUT";
  r.key = key;
  r.query = {{"partNumber", QByteArray::number(number)}, {"uploadId", uploadId.toUtf8()}};
  r.bytes = bytes;
  r.hasBody = true;
  r.digest = digestOfBytes(bytes);
  S3Result res = perform(r);
  if (res.ok) *etag = res.headers.value("etag");
  return res;
}

// Numbers the parts by position, so etags[0] must be part 1: three ETags give PartNumbers 1, 2 and
// 3. Each ETag is HTML-escaped, since it may hold quotes.
S3Result S3Client::completeMultipart(const QString& key, const QString& uploadId, const QList<QByteArray>& etags) {
  QByteArray xml = "<CompleteMultipartUpload>";
  for (qsizetype i = 0; i < etags.size(); ++i)
    xml += "<Part><PartNumber>" + QByteArray::number(i + 1) + "</PartNumber><ETag>" + QString::fromLatin1(etags[i]).toHtmlEscaped().toLatin1() +
           "</ETag></Part>";
  xml += "</CompleteMultipartUpload>";
  Request r;
  r.method = "POST";
  r.key = key;
  r.query = {{"uploadId", uploadId.toUtf8()}};
  r.bytes = xml;
  r.hasBody = true;
  r.digest = digestOfBytes(xml);
  return perform(r);
}

S3Result S3Client::abortMultipart(const QString& key, const QString& uploadId) {
  Request r;
  r.method = "DELETE";
  r.key = key;
  r.query = {{"uploadId", uploadId.toUtf8()}};
  return perform(r);
}

// Sends the key-marker and upload-id-marker of the previous answer, and stops when that answer is
// not truncated or gives no next key marker.
S3Result S3Client::listMultipartUploads(const QString& prefix, QList<S3Upload>* out) {
  out->clear();
  QByteArray keyMarker, idMarker;
  for (;;) {
    Request r;
    r.query = {{"prefix", prefix.toUtf8()}, {"uploads", ""}};
    if (!keyMarker.isEmpty()) r.query.append({"key-marker", keyMarker});
    if (!idMarker.isEmpty()) r.query.append({"upload-id-marker", idMarker});
    S3Result res = perform(r);
    if (!res.ok) return res;
    for (const QMap<QString, QString>& f : xmlRecords(res.body, QStringLiteral("Upload")))
      *out << S3Upload{f.value(QStringLiteral("Key")), f.value(QStringLiteral("UploadId"))};
    const bool truncated = xmlText(res.body, QStringLiteral("IsTruncated")) == u"true";
    keyMarker = xmlText(res.body, QStringLiteral("NextKeyMarker")).toUtf8();
    idMarker = xmlText(res.body, QStringLiteral("NextUploadIdMarker")).toUtf8();
    if (!truncated || keyMarker.isEmpty()) return res;
  }
}

S3Result S3Client::objectLockEnabled(bool* enabled) {
  Request r;
  r.query = {{"object-lock", ""}};
  S3Result res = perform(r);
  *enabled = false;
  if (res.ok) {
    *enabled = xmlText(res.body, QStringLiteral("ObjectLockEnabled")) == u"Enabled";
  } else if (res.httpStatus == 404 && res.errorCode == u"ObjectLockConfigurationNotFoundError") {
    res.ok = true;  // a bucket without object lock: an answer, not a failure
    res.error.clear();
  }
  return res;
}

// Sends a PUT on the bucket's URL (empty key) with no body, as an upload of 0 bytes.
S3Result S3Client::createBucket(bool objectLock) {
  Request r;
  r.method = "PUT";
  if (objectLock) r.headers.insert("x-amz-bucket-object-lock-enabled", "true");
  return perform(r);
}

} // namespace offsite
