#pragma once
// Which deflate library packs MSZIP data: ISA-L (the default, several times
// faster for archives a little larger) or zlib. The program's configuration
// sets the choice ([DEFAULT] deflate=isal|zlib); the environment variable
// NORVIK_DEFLATE, when it names one of the two, takes precedence over it.
#include <QString>

#include <optional>

namespace cab {

enum class DeflateEngine { Isal, Zlib };

// "isal" or "zlib", without regard to case and surrounding blanks; nothing
// for any other text.
std::optional<DeflateEngine> parseDeflateEngine(const QString& text);
QString deflateEngineName(DeflateEngine engine);

// The configured choice, for every writer made from now on.
void setConfiguredDeflateEngine(DeflateEngine engine);

// NORVIK_DEFLATE when it names an engine, else the configured one. Another
// value of the variable is ignored with a warning (once).
DeflateEngine deflateEngineInUse();

} // namespace cab
