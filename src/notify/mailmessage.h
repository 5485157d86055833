#pragma once
// The error mail: its content taken from the configuration, and its wire
// form (RFC 5322 with MIME, UTF-8, CR LF).
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

class Tdm_data;

namespace notify {

struct MailMessage {
  QDateTime date;
  QString from;
  QString replyTo;
  QStringList to;
  QString subject;
  QString body;
};

// The fixed subject of every error mail.
inline constexpr char kErrorMailSubject[] = "ERROR Norvik_Backup";

// MSG_EMAIL with the installation name, then CR LF CR LF.
QString getMailIntro(const QString& ssName);

// The contact block under the message: a line break, "Kontakt:", then each
// line indented by three blanks and padded to a common width. No lines, no
// block.
QString getContactText(const QStringList& contactLines);

// The error mail for `msg`: now as date, senderEmail as sender and reply-to,
// the non-empty receiveEmail_0..3 in order, the fixed subject, and the body
// intro + CR LF + msg + CR LF CR LF + contact block.
MailMessage fillMailMessage(const Tdm_data& dm, const QString& msg, const QStringList& contactLines);

// An address as it may stand in a header and in the SMTP envelope: cut at
// the first CR or LF, other control characters and angle brackets removed,
// blanks at the ends trimmed. Nothing can break out of its header line.
QString cleanAddress(const QString& address);

// A header value as RFC 2047 encoded words when it holds anything beyond
// printable ASCII, folded so that no line grows past 76 characters;
// `usedOnFirstLine` is the length of "Name: " before it. Control characters
// are dropped first.
QByteArray encodeHeaderText(const QString& text, int usedOnFirstLine = 0);

// The message on the wire: headers, an empty line, the body as UTF-8 in
// base64. Every line ends with CR LF; the body's own line ends are made
// CR LF whatever they were.
QByteArray composeMail(const MailMessage& message);

} // namespace notify
