#pragma once
// One-shot HTTP requests for the internet probe and the support form.
#include <QByteArray>
#include <QString>

#include "notify/curlhandle.h"

namespace notify {

// Short limits: a probe or a form post is small, and a job waits for it.
inline constexpr Timeouts kHttpTimeouts{10000, 30000, 15};

struct HttpResult {
  bool completed = false;  // a response arrived
  long status = 0;         // its status code
  QString error;           // why no response arrived

  // A response below 400: the server took the request. A redirect counts,
  // since a form script usually answers a post by redirecting to a
  // thank-you page; redirects are not followed.
  bool ok() const { return completed && status >= 200 && status < 400; }
};

HttpResult httpGet(const QString& url, const Timeouts& timeouts = kHttpTimeouts);
HttpResult httpPost(const QString& url, const QByteArray& contentType, const QByteArray& body,
                    const Timeouts& timeouts = kHttpTimeouts);

} // namespace notify
