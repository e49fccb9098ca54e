// Changing cloud files: copy, move, delete, star and new folder. Each validates its input, takes
// a usable access token, waits for the write throttle (1.5 s), sends exactly one form POST to the
// open platform (never repeated), checks the answer and only then drops the cached listings the
// change made stale. When the answer is lost (a time-out, a connection broken after the request
// went out), the change is looked up in fresh listings (write_confirmation.h): made, it is
// reported done; otherwise the write fails with cloud_network_error. Blocking; task threads.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cloud/cloud_state.h"
#include "common/error/outcome.h"

namespace ovidra::cloud115 {

struct CreatedFolder {
  std::string id;
  std::string name;
  std::string parent_id;
};

json::Value created_folder_json(const CreatedFolder& folder);

// Trimmed, blanks dropped, order and duplicates kept, joined by ","; cloud_file_ids_empty for none.
Outcome<std::string> normalize_file_ids(std::vector<std::string> ids);
// Trimmed (blank is "0"), "0" dropped, sorted and unique.
std::vector<std::string> normalize_parent_ids(std::optional<std::vector<std::string>> ids);
Outcome<std::string> validate_folder_name(std::string_view name);
Outcome<CreatedFolder> parse_created_folder(const json::Value& response, const std::string& name,
                                            const std::string& parent);

Status copy_115_files(Cloud115State& state, std::vector<std::string> file_ids, const std::string& to_cid,
                      std::optional<std::vector<std::string>> source_parent_ids);
// Moving also drops the listings of the folders the files left.
Status move_115_files(Cloud115State& state, std::vector<std::string> file_ids, const std::string& to_cid,
                      std::optional<std::vector<std::string>> source_parent_ids);
Status delete_115_files(Cloud115State& state, std::vector<std::string> file_ids,
                        const std::optional<std::string>& parent_id);
Status update_file_star(Cloud115State& state, std::vector<std::string> file_ids, bool starred,
                        std::optional<std::vector<std::string>> parent_ids);
Status set_115_file_star(Cloud115State& state, std::string_view file_id, bool starred);
Outcome<CreatedFolder> create_115_folder(Cloud115State& state, const std::optional<std::string>& parent_id,
                                         std::string_view name);

}  // namespace ovidra::cloud115
