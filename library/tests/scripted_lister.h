// A cloud lister for library tests and benchmarks: folders served from memory, every listing
// recorded, an optional hook run before each listing (to block, fail or change the library while
// a walk is under way).
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "library/scan/cloud_lister.h"

namespace ovidra::library::testing {

class ScriptedLister final : public CloudLister {
 public:
  // Called with the folder key ("root" for the top folder) and the listing's 1-based number; a
  // returned error is the listing's answer.
  using Hook = std::function<std::optional<CommandError>(const std::string& key, std::size_t call)>;

  runtime::FifoMutex& walk_lock() override { return lock_; }

  Outcome<std::vector<cloud115::CloudFileItem>> list(const std::optional<std::string>& folder_id) override {
    const std::string key = folder_id.value_or("root");
    std::size_t call = 0;
    Hook hook;
    {
      std::lock_guard guard(mutex_);
      listed_.push_back(key);
      call = listed_.size();
      hook = hook_;
    }
    if (hook) {
      if (auto failure = hook(key, call)) return *failure;
    }
    std::lock_guard guard(mutex_);
    const auto found = folders_.find(key);
    if (found == folders_.end()) return std::vector<cloud115::CloudFileItem>{};
    return found->second;
  }

  void set_folder(const std::string& key, std::vector<cloud115::CloudFileItem> items) {
    std::lock_guard guard(mutex_);
    folders_[key] = std::move(items);
  }
  void set_hook(Hook hook) {
    std::lock_guard guard(mutex_);
    hook_ = std::move(hook);
  }
  std::vector<std::string> listed() const {
    std::lock_guard guard(mutex_);
    return listed_;
  }

  static cloud115::CloudFileItem folder(const std::string& id, const std::string& name) {
    cloud115::CloudFileItem item;
    item.id = id;
    item.name = name;
    item.is_folder = true;
    return item;
  }
  static cloud115::CloudFileItem file(const std::string& id, const std::string& name, const std::string& parent) {
    cloud115::CloudFileItem item;
    item.id = id;
    item.name = name;
    item.size = 100;
    item.parent_id = parent;
    item.pick_code = "pc-" + id;
    return item;
  }

  // A tree of `folders` folders below "top" (ten per parent, breadth first), each holding
  // `files_per_folder` video files.
  void build_tree(std::size_t folders, std::size_t files_per_folder) {
    std::vector<std::string> ids = {"top"};
    for (std::size_t i = 1; i < folders; ++i) ids.push_back("d" + std::to_string(i));
    std::size_t file_id = 0;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      std::vector<cloud115::CloudFileItem> items;
      for (std::size_t child = i * 10 + 1; child <= i * 10 + 10 && child < ids.size(); ++child) {
        items.push_back(folder(ids[child], "目录 " + std::to_string(child)));
      }
      for (std::size_t f = 0; f < files_per_folder; ++f, ++file_id) {
        items.push_back(file("f" + std::to_string(file_id),
                             "Show.Name.S01E" + std::to_string(f + 1) + ".1080p." + std::to_string(file_id) + ".mkv",
                             ids[i]));
      }
      set_folder(ids[i], std::move(items));
    }
  }

 private:
  mutable std::mutex mutex_;
  runtime::FifoMutex lock_;
  std::map<std::string, std::vector<cloud115::CloudFileItem>> folders_;
  std::vector<std::string> listed_;
  Hook hook_;
};

}  // namespace ovidra::library::testing
