#pragma once
// A libcurl easy handle that cleans up after itself, with the settings every
// notification request shares: no signals (requests run on job threads),
// bounded connect and transfer times, and a stall guard.
#include <curl/curl.h>
#include <QString>

namespace notify {

// Limits of one network request. A dead network or a server that accepts
// the connection and then says nothing must not hold a job for long.
struct Timeouts {
  int connectMs = 15000;   // name lookup, TCP connect and protocol greeting
  int totalMs = 300000;    // upper bound of the whole exchange
  int stallSeconds = 30;   // abort when less than 1 byte/s flows this long
};

class CurlHandle {
public:
  explicit CurlHandle(const Timeouts& timeouts);
  ~CurlHandle();
  CurlHandle(const CurlHandle&) = delete;
  CurlHandle& operator=(const CurlHandle&) = delete;

  CURL* get() const { return fCurl; }
  explicit operator bool() const { return fCurl != nullptr; }

  // Runs the transfer; on failure `error` holds curl's own description.
  bool perform(QString* error);
  // The result code of the last perform.
  CURLcode lastCode() const { return fLastCode; }

private:
  CURL* fCurl = nullptr;
  char fErrorBuffer[CURL_ERROR_SIZE] = {};
  CURLcode fLastCode = CURLE_OK;
};

} // namespace notify
