#pragma once
// Hands one message to an SMTP server with libcurl.
#include <QString>

#include "notify/curlhandle.h"
#include "notify/mailmessage.h"
#include "notify/smtpsettings.h"

namespace notify {

// Connecting and the dialogue up to the login are bounded by connectMs; a
// large message may take longer to upload, but never stalls unnoticed.
inline constexpr Timeouts kSmtpTimeouts{15000, 300000, 30};

// True only when the server accepted the message for every recipient.
// False, with the reason in `error`, when the settings are unusable, there is
// no recipient, the connection, the login or any command fails, or a limit
// of `timeouts` runs out. Each recipient is a transaction of its own, so
// the others still get the mail when the server refuses one of them.
bool sendMailMessage(const SmtpSettings& smtp, const MailMessage& message,
                     const Timeouts& timeouts = kSmtpTimeouts, QString* error = nullptr);

} // namespace notify
