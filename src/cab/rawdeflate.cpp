/*
 * Builds the RawDeflate for the chosen engine, zlib when asked and ISA-L otherwise; null when its
 * state fails to set up or allocation throws.
 */
#include "cab/rawdeflate.h"

#include "cab/isaldeflate.h"
#include "cab/zlibdeflate.h"

#include <new>

namespace cab {

std::unique_ptr<RawDeflate> makeRawDeflate(DeflateEngine engine) {
  try {
    if (engine == DeflateEngine::Zlib) {
      auto z = std::make_unique<ZlibDeflate>();
      return z->valid() ? std::move(z) : nullptr;
    }
    auto i = std::make_unique<IsalDeflate>();
    return i->valid() ? std::move(i) : nullptr;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

} // namespace cab
