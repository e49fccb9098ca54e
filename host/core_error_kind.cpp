#include "host/core_error_kind.h"

#include "core/include/ovidra_core.h"

namespace ovidra::coreovra {

std::string_view core_error_kind(std::int32_t code) {
  switch (code) {
    case OVRA_ERR_EOF:
      return "endOfStream";
    case OVRA_ERR_FAILED:
    case OVRA_ERR_SEEK_IO:
    case OVRA_ERR_TIMED_OUT:
      return "network";
    case OVRA_ERR_STALE:
    case OVRA_ERR_CURSOR_STALE:
      return "stale";
    default:
      return "other";
  }
}

}  // namespace ovidra::coreovra
