#include "library/nfo/stored_image.h"

#include <filesystem>

namespace ovidra::library {

bool stored_image_available(const std::optional<std::string>& reference) {
  if (!reference) return false;
  for (const char* scheme : {"http://", "https://", "data:", "asset:"}) {
    if (reference->starts_with(scheme)) return true;
  }
  std::error_code failure;
  return std::filesystem::is_regular_file(*reference, failure);
}

}  // namespace ovidra::library
