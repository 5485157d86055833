/*
 * Keeps the configured deflate choice in a process-wide atomic and resolves the engine each time a
 * writer asks. NORVIK_DEFLATE is read on every call and wins whenever it parses; otherwise the
 * configured value, ISA-L until set, is answered.
 */
#include "cab/deflateengine.h"

#include <QtGlobal>

#include <atomic>

namespace cab {

namespace {
std::atomic<DeflateEngine> configured{DeflateEngine::Isal};
std::atomic<bool> warned{false};
} // namespace

std::optional<DeflateEngine> parseDeflateEngine(const QString& text) {
  const QString t = text.trimmed();
  if (t.compare(QLatin1String("isal"), Qt::CaseInsensitive) == 0) return DeflateEngine::Isal;
  if (t.compare(QLatin1String("zlib"), Qt::CaseInsensitive) == 0) return DeflateEngine::Zlib;
  return std::nullopt;
}

QString deflateEngineName(DeflateEngine engine) {
  return engine == DeflateEngine::Zlib ? QStringLiteral("zlib") : QStringLiteral("isal");
}

void setConfiguredDeflateEngine(DeflateEngine engine) { configured = engine; }

DeflateEngine deflateEngineInUse() {
  const QString env = qEnvironmentVariable("NORVIK_DEFLATE");
  if (!env.isEmpty()) {
    if (const std::optional<DeflateEngine> e = parseDeflateEngine(env)) return *e;
    // The exchange lets only the first caller that meets a bad value print the warning, even when
    // several threads race here.
    if (!warned.exchange(true))
      qWarning("NORVIK_DEFLATE=%s is neither isal nor zlib; ignored", qUtf8Printable(env));
  }
  return configured;
}

} // namespace cab
