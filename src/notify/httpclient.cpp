/*
 * Sends single HTTP GET or POST requests and drops the response bodies, since only the status
 * matters. httpGet and httpPost set the method on a new CurlHandle; run then sets the shared
 * options, performs the transfer and fills an HttpResult.
 */
#include "notify/httpclient.h"

namespace notify {

namespace {

// Claims every byte as handled so that libcurl continues while the body is discarded; returning
// fewer bytes would abort the transfer.
size_t discardBody(char*, size_t size, size_t count, void*) { return size * count; }

HttpResult run(CurlHandle& curl, const QString& url) {
  HttpResult result;
  if (!curl) {
    result.error = QStringLiteral("libcurl could not create a handle");
    return result;
  }
  const QByteArray urlBytes = url.toUtf8();
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, urlBytes.constData());
  // The addresses come from the configuration file: keep them to the web.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_DEFAULT_PROTOCOL, "http");
  // Redirects are not followed; HttpResult::ok counts a 3xx status as success.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, "norvik_backup/" NORVIK_VERSION_STRING);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &discardBody);
  // On a transport failure, completed stays false and error holds libcurl's message.
  if (!curl.perform(&result.error))
    return result;
  result.completed = true;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &result.status);
  if (!result.ok())
    result.error = QStringLiteral("HTTP status %1").arg(result.status);
  return result;
}

} // namespace

HttpResult httpGet(const QString& url, const Timeouts& timeouts) {
  CurlHandle curl(timeouts);
  if (curl)
    curl_easy_setopt(curl.get(), CURLOPT_HTTPGET, 1L);
  return run(curl, url);
}

HttpResult httpPost(const QString& url, const QByteArray& contentType, const QByteArray& body,
                    const Timeouts& timeouts) {
  CurlHandle curl(timeouts);
  curl_slist* headers = nullptr;
  const QByteArray typeHeader = "Content-Type: " + contentType;
  if (curl) {
    curl_easy_setopt(curl.get(), CURLOPT_POST, 1L);
    // libcurl does not copy the data given by CURLOPT_POSTFIELDS, so body has to stay valid until
    // run returns, which it does as a parameter.
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.constData());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    headers = curl_slist_append(headers, typeHeader.constData());
    // No "100-continue" round trip: old form scripts do not all answer it.
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers);
  }
  HttpResult result = run(curl, url);
  // The header list is freed only after the transfer; a null list, left when the handle failed,
  // frees nothing.
  curl_slist_free_all(headers);
  return result;
}

} // namespace notify
