/*
 * Passes a folder request through to cloud115::list_directory, handing its error back unchanged
 * and moving the listed items out on success.
 */
#include "library/scan/cloud_lister.h"

#include "cloud/directory_listing.h"

namespace ovidra::library {

Outcome<std::vector<cloud115::CloudFileItem>> ClientCloudLister::list(const std::optional<std::string>& folder_id) {
  auto listed = cloud115::list_directory(state_, folder_id, kCloudListingGap, /*force_refresh=*/false);
  if (!listed) return listed.error();
  return std::move(listed).value();
}

}  // namespace ovidra::library
