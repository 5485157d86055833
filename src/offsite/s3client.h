#pragma once
// A small client of the S3 API on libcurl: requests signed with libcurl's
// own AWS SigV4 (CURLOPT_AWS_SIGV4) and the payload's SHA-256 in
// x-amz-content-sha256, uploads carrying Content-MD5 so that the server
// refuses a body that changed on the way, answers parsed with
// QXmlStreamReader. TLS through the system's CA store, plus an own CA file
// for an in-house endpoint.
//
// Each request is tried again after a network error or a server error
// (5xx, 408, 429), with a back-off of 1, 2, 4 ... 30 s, as long as the
// deadline allows; errors the request itself caused (4xx) are final.
//
// Signing quirk: libcurl signs a sub-resource written without "="
// (?uploads) wrongly, so every query parameter is written with one
// (?uploads=), in sorted order.
#include <QByteArray>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QList>
#include <QMap>
#include <QString>

#include <functional>

#include "offsite/offsitesettings.h"

namespace offsite {

// The outcome of one request (after its retries).
struct S3Result {
  bool ok = false;
  long httpStatus = 0;    // 0: no answer (network)
  QString errorCode;      // the S3 error code of the answer, e.g. "BadDigest"
  QString error;          // one sentence for a person; empty when ok
  QMap<QByteArray, QByteArray> headers; // response headers, names in lower case
  QByteArray body;        // the answer's body (not for GET to a sink)
  int attempts = 0;
};

struct S3Object {
  QString key;
  qint64 size = 0;
  QDateTime lastModified; // UTC
};

struct S3Upload {
  QString key;
  QString uploadId;
};

// Content-MD5 and SHA-256 of a byte range of a file, read once.
struct PayloadDigest {
  QByteArray md5;    // raw
  QByteArray sha256; // raw
  qint64 length = 0;
};
// False with `error` when the range cannot be read whole.
bool digestOf(const QString& path, qint64 offset, qint64 length, PayloadDigest* out, QString* error);

// The requests of one client may run on several threads at once (the
// parts of a multipart upload); its settings do not change meanwhile.
class S3Client {
public:
  explicit S3Client(OffsiteSettings settings);

  // Requests are retried up to this deadline (none: QDeadlineTimer::Forever).
  void setDeadline(QDeadlineTimer deadline) { fDeadline = deadline; }
  // Asked during every transfer and pause: true ends the request at once
  // (the program is stopping), without another try.
  void setCancel(std::function<bool()> cancel) { fCancel = std::move(cancel); }
  QDeadlineTimer deadline() const { return fDeadline; }
  // At most this many tries of each request (the default: as many as the
  // deadline allows). A check that a person waits for tries once or twice.
  void setMaxAttempts(int attempts) { fMaxAttempts = attempts; }

  // GET of the endpoint itself (the list of the account's buckets): whether
  // the service answers and takes the keys, before any bucket is asked.
  S3Result serviceAnswer();
  // HEAD of the bucket: 200 it is there, 404 it is not, 403 no access.
  S3Result headBucket();

  // Objects whose key begins with `prefix`, every page of the listing.
  S3Result listObjects(const QString& prefix, QList<S3Object>* out);
  S3Result headObject(const QString& key, qint64* size = nullptr);
  // Streams the object into `sink` (false from it ends the transfer). A
  // download cut midway is taken up again where it stopped (Range, with
  // If-Match on the object's ETag): the sink gets every byte once, in order.
  S3Result getObject(const QString& key, const std::function<bool(const char*, size_t)>& sink);
  // versionId empty: the current version (a versioned bucket keeps it behind a delete marker).
  S3Result deleteObject(const QString& key, const QString& versionId = {});

  // PUT of a byte range of a file (length -1: to its end) with Content-MD5
  // and the SHA-256 of the body. `extra` headers go with it (object lock).
  // `digest`: the file's checksums when they are known already.
  S3Result putFile(const QString& key, const QString& path, const QMap<QByteArray, QByteArray>& extra = {},
                   const PayloadDigest* digest = nullptr);
  // PUT of bytes in memory, with the same checksums.
  S3Result putBytes(const QString& key, const QByteArray& bytes, const QMap<QByteArray, QByteArray>& extra = {});

  S3Result createMultipart(const QString& key, const QMap<QByteArray, QByteArray>& extra, QString* uploadId);
  // Part `number` (1-based) from `length` bytes of the file at `offset`; its ETag in *etag.
  S3Result uploadPart(const QString& key, const QString& uploadId, int number, const QString& path, qint64 offset,
                      qint64 length, QByteArray* etag);
  // Part `number` from bytes in memory.
  S3Result uploadPart(const QString& key, const QString& uploadId, int number, const QByteArray& bytes,
                      QByteArray* etag);
  S3Result completeMultipart(const QString& key, const QString& uploadId, const QList<QByteArray>& etags);
  S3Result abortMultipart(const QString& key, const QString& uploadId);
  S3Result listMultipartUploads(const QString& prefix, QList<S3Upload>* out);

  // Whether the bucket has object lock enabled (false also when the bucket
  // has no object-lock configuration at all).
  S3Result objectLockEnabled(bool* enabled);
  // Makes the bucket, with object lock when asked (tests, first setup).
  S3Result createBucket(bool objectLock);

  // The URL of a key (empty key: the bucket) with its query (pairs already sorted).
  QByteArray urlOf(const QString& key, const QList<QPair<QByteArray, QByteArray>>& query = {}) const;
  // The URL of the endpoint itself.
  QByteArray serviceUrl() const;

  const OffsiteSettings& settings() const { return fSettings; }

private:
  struct Request;
  S3Result perform(Request& r);
  // *local: the failure lies here (a file, a setting), not worth another try.
  S3Result performOnce(Request& r, bool* local);

  OffsiteSettings fSettings;
  QDeadlineTimer fDeadline{QDeadlineTimer::Forever};
  int fMaxAttempts = 0; // 0: no limit but the deadline
  std::function<bool()> fCancel;
};

// An RFC 3339 time for the object-lock headers: 2024-03-10T02:00:00Z.
QByteArray lockTimeText(const QDateTime& utc);

} // namespace offsite
