/*
 * Wraps one libcurl easy handle. The constructor does the one-time global setup and applies the
 * shared limits; perform runs the transfer and records its code and message; the destructor frees
 * the handle. A failed curl_easy_init leaves fCurl null, which perform reports as
 * CURLE_FAILED_INIT.
 */
#include "notify/curlhandle.h"

#include <mutex>

namespace notify {

namespace {
void ensureGlobalInit() {
  // curl_global_init is not guaranteed thread-safe on every build; jobs may
  // start their first notification from any thread.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}
} // namespace

CurlHandle::CurlHandle(const Timeouts& timeouts) {
  ensureGlobalInit();
  fCurl = curl_easy_init();
  if (!fCurl)
    return;
  curl_easy_setopt(fCurl, CURLOPT_NOSIGNAL, 1L);
  // libcurl writes its detailed message into fErrorBuffer, a member, so the buffer lives exactly
  // as long as the handle.
  curl_easy_setopt(fCurl, CURLOPT_ERRORBUFFER, fErrorBuffer);
  curl_easy_setopt(fCurl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connectMs));
  curl_easy_setopt(fCurl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeouts.totalMs));
  // With a limit of 1, a transfer that averages under 1 byte/s for stallSeconds is aborted.
  curl_easy_setopt(fCurl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(fCurl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(timeouts.stallSeconds));
}

CurlHandle::~CurlHandle() {
  if (fCurl)
    curl_easy_cleanup(fCurl);
}

bool CurlHandle::perform(QString* error) {
  if (!fCurl) {
    fLastCode = CURLE_FAILED_INIT;
    if (error)
      *error = QStringLiteral("libcurl could not create a handle");
    return false;
  }
  // Cleared before each run so that an earlier transfer's message is not reported; if libcurl
  // leaves it empty, the generic text for the code is used instead.
  fErrorBuffer[0] = '\0';
  const CURLcode rc = curl_easy_perform(fCurl);
  fLastCode = rc;
  if (rc == CURLE_OK)
    return true;
  if (error)
    *error = fErrorBuffer[0] ? QString::fromUtf8(fErrorBuffer)
                             : QString::fromUtf8(curl_easy_strerror(rc));
  return false;
}

} // namespace notify
