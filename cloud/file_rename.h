// Renaming one cloud file or folder. With a usable web-session cookie the rename goes to the web
// interface's batch rename and counts only when the answer maps the file id to a non-blank name;
// otherwise to the open platform's update with the access token (multipart, one attempt, paced by
// the ordinary throttle). Neither route falls back to the other. Afterwards the parent folder's
// listings are dropped (all listings when no parent is known). Blocking; task threads.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cloud/cloud_state.h"
#include "common/error/outcome.h"

namespace ovidra::cloud115 {

Status rename_file(Cloud115State& state, std::string_view file_id, std::string_view new_name,
                   const std::optional<std::string>& parent_id);

}  // namespace ovidra::cloud115
