/*
 * Logs the failed read's size, offset and remaining bytes as a fatal error, never returning.
 */
#include "platform/gx/reader.h"

#include "platform/base/log.h"

namespace corvane {

void Reader::overrun(uint64_t needed) const {
  static constexpr log::Module kLog{"corvane::reader"};
  log::fatal(kLog, "Reader overrun: need {} bytes at offset {}, have {}", needed, position_, size_ - position_);
}

}  // namespace corvane
