/*
 * Builds the error mail. fillMailMessage gathers the sender, up to four recipients, the subject
 * and the body from the data module. composeMail turns a MailMessage into the raw bytes of a mail:
 * header lines, an empty line, then the body. Addresses go through cleanAddress and the subject
 * through encodeHeaderText, both of which drop control characters. The body is sent as UTF-8 in
 * base64 with CR LF line ends.
 */
#include "notify/mailmessage.h"

#include <QLocale>
#include <QUuid>

#include "config/datamodule.h"
#include "lang/konstanten.h"

namespace notify {

namespace {

const QString kCrLf = QStringLiteral("\r\n");

// Drops characters below 0x20 and DEL, so CR and LF cannot split a header line.
QString withoutControls(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (const QChar c : text)
    if (c.unicode() >= 0x20 && c.unicode() != 0x7F)
      out.append(c);
  return out;
}

bool isPlainHeaderText(const QString& text) {
  for (const QChar c : text)
    if (c.unicode() < 0x20 || c.unicode() > 0x7E)
      return false;
  // Something that looks like an encoded word would be decoded by readers.
  return !text.contains(QLatin1String("=?"));
}

QString normaliseLineEnds(const QString& text) {
  QString t = text;
  // Each CR LF, lone CR and lone LF ends up as one CR LF; collapsing CR LF first keeps it from
  // becoming two breaks.
  t.replace(kCrLf, QStringLiteral("\n"));
  t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  t.replace(QLatin1Char('\n'), kCrLf);
  return t;
}

QByteArray base64Lines(const QByteArray& data) {
  const QByteArray b64 = data.toBase64();
  QByteArray out;
  out.reserve(b64.size() + b64.size() / 76 * 2 + 2);
  // Base64 is cut into lines of at most 76 characters, each closed by CR LF.
  for (qsizetype i = 0; i < b64.size(); i += 76) {
    out.append(b64.mid(i, 76));
    out.append("\r\n");
  }
  return out;
}

// Uses the text after the last '@' of the sender if it holds only ASCII letters, digits, dots and
// hyphens; otherwise a fixed local domain is used.
QByteArray messageIdDomain(const QString& from) {
  const qsizetype at = from.lastIndexOf(QLatin1Char('@'));
  if (at >= 0) {
    const QString domain = from.mid(at + 1);
    bool ok = !domain.isEmpty();
    for (const QChar c : domain)
      if (!(c.isLetterOrNumber() && c.unicode() < 0x80) && c != QLatin1Char('.') && c != QLatin1Char('-'))
        ok = false;
    if (ok)
      return domain.toLatin1();
  }
  return QByteArrayLiteral("norvik-backup.localdomain");
}

} // namespace

QString getMailIntro(const QString& ssName) {
  QString intro = getMessageText(QStringLiteral("MSG_EMAIL"));
  const qsizetype at = intro.indexOf(QLatin1String("%s"));
  // Only the first "%s" is replaced by the name.
  if (at >= 0)
    intro.replace(at, 2, ssName);
  return intro + kCrLf + kCrLf;
}

QString getContactText(const QStringList& contactLines) {
  if (contactLines.isEmpty())
    return {};
  qsizetype width = 0;
  // All contact lines are padded to the longest one, so the block is a column of equal-width
  // lines, each indented by three spaces.
  for (const QString& line : contactLines)
    width = std::max(width, line.size());
  QString block = kCrLf + QStringLiteral("Kontakt:");
  for (const QString& line : contactLines)
    block += kCrLf + QStringLiteral("   ") + line.leftJustified(width, QLatin1Char(' '));
  return block;
}

MailMessage fillMailMessage(const Tdm_data& dm, const QString& msg, const QStringList& contactLines) {
  MailMessage m;
  m.date = QDateTime::currentDateTime();
  m.from = dm.senderEmail;
  m.replyTo = dm.senderEmail;
  for (const QString* r : {&dm.receiveEmail_0, &dm.receiveEmail_1, &dm.receiveEmail_2, &dm.receiveEmail_3})
    if (!cleanAddress(*r).isEmpty())
      m.to.append(*r);
  m.subject = QString::fromLatin1(kErrorMailSubject);
  m.body = getMailIntro(dm.ss_name) + kCrLf + msg + kCrLf + kCrLf + getContactText(contactLines);
  return m;
}

QString cleanAddress(const QString& address) {
  // Whatever follows a line break is not part of the address.
  qsizetype end = 0;
  while (end < address.size() && address[end] != QLatin1Char('\r') && address[end] != QLatin1Char('\n'))
    ++end;
  QString a = withoutControls(address.left(end));
  a.remove(QLatin1Char('<'));
  a.remove(QLatin1Char('>'));
  return a.trimmed();
}

QByteArray encodeHeaderText(const QString& text, int usedOnFirstLine) {
  const QString clean = withoutControls(text);
  // Printable ASCII of up to 900 characters goes out as it is, keeping the header line under the
  // 998-character limit of mail lines.
  if (isPlainHeaderText(clean) && clean.size() <= 900)
    return clean.toLatin1();

  // Encoded words of whole characters, each line at most 76 long: the frame
  // "=?UTF-8?B?" "?=" takes 12, every 3 bytes take 4 characters of base64.
  auto bytesFitting = [](int room) { return std::max(1, (room - 12) / 4 * 3); };
  const QByteArray utf8 = clean.toUtf8();
  QByteArray out;
  qsizetype pos = 0;
  // Example: usedOnFirstLine 9 gives a room of 67, so (67-12)/4*3 = 39 bytes, that is 52 base64
  // characters and a first line of 9+12+52 = 73.
  int room = 76 - usedOnFirstLine;
  while (pos < utf8.size()) {
    qsizetype end = std::min<qsizetype>(pos + bytesFitting(room), utf8.size());
    // end moves back while it points at a UTF-8 continuation byte (10xxxxxx), so no character is
    // split between encoded words; it stays at least one byte past pos, so every word makes
    // progress.
    while (end < utf8.size() && end > pos + 1 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80)
      --end;
    if (!out.isEmpty())
      out.append("\r\n ");
    out.append("=?UTF-8?B?");
    out.append(utf8.mid(pos, end - pos).toBase64());
    out.append("?=");
    pos = end;
    room = 75;  // continuation lines begin with a blank
  }
  return out;
}

QByteArray composeMail(const MailMessage& message) {
  QByteArray out;
  auto header = [&out](const char* name, const QByteArray& value) {
    out.append(name);
    out.append(": ");
    out.append(value);
    out.append("\r\n");
  };
  QStringList to;
  for (const QString& r : message.to) {
    const QString a = cleanAddress(r);
    if (!a.isEmpty())
      to.append(a);
  }
  const QString from = cleanAddress(message.from);
  const QString replyTo = cleanAddress(message.replyTo);

  // "Tue, 24 Dec 2013 02:00:41 +0100": Qt leaves out the optional weekday,
  // which some mail filters still expect.
  const QString weekday = QLocale::c().dayName(message.date.date().dayOfWeek(), QLocale::ShortFormat);
  // The weekday comes from the C locale, so it is English whatever the system language.
  header("Date", (weekday + QStringLiteral(", ") + message.date.toString(Qt::RFC2822Date)).toLatin1());
  header("From", from.toUtf8());
  if (!replyTo.isEmpty())
    header("Reply-To", replyTo.toUtf8());
  // Recipients are joined by a comma and a folded line, one address per line.
  header("To", to.join(QStringLiteral(",\r\n ")).toUtf8());
  // 9 is the width of "Subject: ", so the first encoded line fits in 76 characters.
  header("Subject", encodeHeaderText(message.subject, 9));
  // A random UUID makes each Message-ID unique.
  header("Message-ID", "<" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces) + "@" +
                           messageIdDomain(from) + ">");
  header("MIME-Version", "1.0");
  header("Content-Type", "text/plain; charset=UTF-8");
  header("Content-Transfer-Encoding", "base64");
  out.append("\r\n");
  out.append(base64Lines(normaliseLineEnds(message.body).toUtf8()));
  return out;
}

} // namespace notify
