/*
 * Decides from a reference's form, and for other references from the disk, whether an image can be
 * shown.
 */
#include "library/nfo/stored_image.h"

#include "common/url/web_url.h"

#include <filesystem>

namespace ovidra::library {

bool stored_image_available(const std::optional<std::string>& reference) {
  if (!reference) return false;
  if (url::is_web_url(*reference) || reference->starts_with("data:") || reference->starts_with("asset:")) return true;
  // With an error code, a failed lookup returns false instead of throwing.
  std::error_code failure;
  return std::filesystem::is_regular_file(*reference, failure);
}

}  // namespace ovidra::library
