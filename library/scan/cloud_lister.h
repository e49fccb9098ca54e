// How the cloud walk reaches the cloud drive: one folder listing at a time, under the client's
// cloud walk lock, which a walk holds from before its first listing until it returns (so a film
// library walk and a music walk never run at once).
//
// ClientCloudLister is the program's: cloud115::list_directory with a 210 ms gap between requests,
// the client's listing cache allowed and hidden items left out. Tests give the walk a scripted
// lister instead. Blocking; task threads.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "cloud/cloud_state.h"
#include "common/runtime/fifo_mutex.h"
#include "library/records/library_records.h"

namespace ovidra::library {

class CloudLister {
 public:
  virtual ~CloudLister() = default;
  virtual runtime::FifoMutex& walk_lock() = 0;
  // The items of one folder in listing order; none: the drive's top folder.
  virtual Outcome<std::vector<cloud115::CloudFileItem>> list(const std::optional<std::string>& folder_id) = 0;
};

inline constexpr std::chrono::milliseconds kCloudListingGap{210};

class ClientCloudLister final : public CloudLister {
 public:
  explicit ClientCloudLister(cloud115::Cloud115State& state) : state_(state) {}
  runtime::FifoMutex& walk_lock() override { return state_.scan_lock; }
  Outcome<std::vector<cloud115::CloudFileItem>> list(const std::optional<std::string>& folder_id) override;

 private:
  cloud115::Cloud115State& state_;
};

}  // namespace ovidra::library
