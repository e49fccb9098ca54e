/*
 * Turns requests to copy, move, delete, star or add cloud items into single form posts that share
 * one course. The public functions first bring ids and folder names into a canonical form, then
 * send_write makes the exchange and returns the checked answer with a flag for a lost one. A lost
 * answer is settled against the listings, by unless_confirmed or by the folder creation's own
 * branch. Where that check needs a baseline, it is read from the cache before the post, and stale
 * listings are dropped only after success.
 */
#include "cloud/file_operations.h"

#include <algorithm>
#include <functional>

#include "cloud/cloud_log.h"
#include "cloud/json_readers.h"
#include "cloud/listing_cache.h"
#include "cloud/request_sending.h"
#include "cloud/response_checks.h"
#include "cloud/token_upkeep.h"
#include "cloud/write_confirmation.h"
#include "common/text/utf8.h"
#include "common/text/white_space.h"

namespace ovidra::cloud115 {

namespace {

// Counted in Unicode scalars, not bytes: a Chinese character of three UTF-8 bytes uses up one of
// the 255.
constexpr std::size_t kMaxFolderNameScalars = 255;

CommandError invalid_input(std::string code, std::string message) {
  return CommandError{std::move(code), std::move(message), false};
}

// Gives " 42 " as "42" and a blank id as "0", the root folder. The comparisons with "0" further
// down rely on this form.
std::string target_folder(std::string_view id) {
  const std::string_view trimmed = text::trim(id);
  return trimmed.empty() ? std::string("0") : std::string(trimmed);
}

// The checked answer of a write, and whether a failure lost an answer the service may have
// acted on (the change is then looked up, never sent again).
struct WriteAnswer {
  // Holds the checked body or the error to report. The error is kept even for a lost answer, since
  // it is what the caller gets when the listings do not confirm the change.
  Outcome<json::Value> answer;
  // Stays false when no token was granted and when a response arrived, even a refusal, so neither
  // case leads to a lookup.
  bool lost = false;
};

// Steps 3 to 7 of every write: token, write throttle, one POST, the checked answer.
WriteAnswer send_write(Cloud115State& state, std::string_view path, const url::FormPairs& form,
                       std::string_view context) {
  // A failed grant returns before the throttle, so it neither waits for nor uses up a turn meant
  // for real writes.
  Outcome<AccessGrant> grant = ensure_access_token(state, false);
  if (!grant) return {grant.error()};
  throttle_write_request(state);
  http::Request request;
  request.method = "POST";
  request.url = state.endpoints().cloud_open + std::string(path);
  request.set_form(form);
  request.add_header("Authorization", "Bearer " + grant.value().access_token, true);
  const http::Result result = send_write_once(state, grant.value().client, std::move(request));
  // The one path that can set lost: answer_may_be_lost judges by the kind of transport failure
  // whether the service may have acted.
  if (!result.ok()) return {network_error(context), answer_may_be_lost(result.error())};
  return {read_api_response(result.response(), false, true)};
}

// The write failed unless its answer was lost and the listings show the change made.
Status unless_confirmed(const WriteAnswer& sent, const std::function<bool()>& confirm) {
  if (sent.answer) return std::nullopt;
  // The order matters: confirm runs only for a lost answer, and a write the service refused keeps
  // its error without any lookup.
  if (sent.lost && confirm()) {
    log_line("write answer lost; the listing shows the change made");
    return std::nullopt;
  }
  return sent.answer.error();
}

// Undoes the joining of normalize_file_ids: "7,9" gives "7" and "9". An empty string would give
// one empty id, but the callers pass a list already found to be non-empty.
std::vector<std::string> split_ids(const std::string& joined) {
  std::vector<std::string> ids;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = joined.find(',', start);
    // For the last id comma is npos, and npos - start is a huge count that substr cuts at the end
    // of the string.
    ids.push_back(joined.substr(start, comma - start));
    if (comma == std::string::npos) return ids;
    start = comma + 1;
  }
}

// The result has one slot per id in the same order, duplicates included; an id the cache does not
// know leaves an empty slot.
std::vector<std::optional<CloudFileItem>> cached_items(Cloud115State& state, const std::vector<std::string>& ids) {
  std::vector<std::optional<CloudFileItem>> items;
  for (const std::string& id : ids) items.push_back(cached_item(state, id));
  return items;
}

std::vector<std::string> with_target(std::vector<std::string> folders, const std::string& target) {
  folders.push_back(target);
  return folders;
}

}  // namespace

json::Value created_folder_json(const CreatedFolder& folder) {
  return json::Value{{"id", folder.id}, {"name", folder.name}, {"parentId", folder.parent_id}};
}

Outcome<std::string> normalize_file_ids(std::vector<std::string> ids) {
  std::string joined;
  for (const std::string& id : ids) {
    const std::string_view trimmed = text::trim(id);
    if (trimmed.empty()) continue;
    // The test works as "not the first id" because blank ids were skipped above. With {" 7 ", "",
    // "9"} the result is "7,9", with no stray comma.
    if (!joined.empty()) joined += ',';
    joined += trimmed;
  }
  if (joined.empty()) return invalid_input("cloud_file_ids_empty", "请先选择云端文件");
  return joined;
}

// An empty result can mean that no list was given or that it named only the root; the two cannot
// be told apart afterwards.
std::vector<std::string> normalize_parent_ids(std::optional<std::vector<std::string>> ids) {
  std::vector<std::string> result;
  if (!ids) return result;
  for (const std::string& id : *ids) {
    const std::string folder = target_folder(id);
    if (folder != "0") result.push_back(folder);
  }
  // unique removes only neighbouring equals, so the sort must come first: {"9", "5", "9"} becomes
  // {"5", "9"}.
  std::sort(result.begin(), result.end());
  result.erase(std::unique(result.begin(), result.end()), result.end());
  return result;
}

Outcome<std::string> validate_folder_name(std::string_view name) {
  const std::string_view trimmed = text::trim(name);
  if (trimmed.empty()) return invalid_input("cloud_folder_name_empty", "文件夹名称不能为空");
  // The limit is inclusive and applies after trimming: 255 scalars pass, 256 are refused.
  if (text::scalar_count(trimmed) > kMaxFolderNameScalars)
    return invalid_input("cloud_folder_name_too_long", "文件夹名称不能超过 255 个字符");
  for (const char32_t c : text::to_scalars(trimmed)) {
    // Refuses both control ranges, 0x00 to 0x1F and 0x7F to 0x9F, along with slashes and angle
    // brackets. Checking scalars rather than bytes matters, as the bytes 0x80 to 0x9F also occur
    // inside ordinary UTF-8 characters.
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == U'/' || c == U'\\' || c == U'<' || c == U'>')
      return invalid_input("cloud_folder_name_invalid", "文件夹名称不能包含控制字符、斜杠或尖括号");
  }
  return std::string(trimmed);
}

Outcome<CreatedFolder> parse_created_folder(const json::Value& response, const std::string& name,
                                            const std::string& parent) {
  // Only the id is read from the answer; name and parent are those sent with the request. Without
  // an id the creation is reported as an error even though the service accepted it.
  std::optional<std::string> id = first_string_field(response, {"cid", "file_id", "fileId", "fid", "id"});
  if (!id) return CommandError{"cloud_folder_result_invalid", "115 未返回新文件夹标识，无法刷新目录", true};
  return CreatedFolder{std::move(*id), name, parent};
}

Status copy_115_files(Cloud115State& state, std::vector<std::string> file_ids, const std::string& to_cid,
                      std::optional<std::vector<std::string>> source_parent_ids) {
  Outcome<std::string> ids = normalize_file_ids(std::move(file_ids));
  if (!ids) return ids.error();
  const std::string target = target_folder(to_cid);
  // Both snapshots must be read before the post: they describe the copied items and the target as
  // they were, which lets copy_was_made tell a new copy from one already there. Either may be
  // missing if the cache lacks it.
  const std::vector<std::optional<CloudFileItem>> copied = cached_items(state, split_ids(ids.value()));
  const std::optional<std::vector<CloudFileItem>> before = cached_folder(state, target);
  const WriteAnswer sent =
      send_write(state, "/open/ufile/copy", {{"pid", target}, {"file_id", ids.value()}, {"no_dupli", "0"}},
                 "115 云端文件复制失败");
  if (Status failed = unless_confirmed(sent, [&] { return copy_was_made(state, copied, target, before); }))
    return failed;
  // The target's listing is dropped along with the given source folders. The target is added after
  // normalising, so a target of "0" is kept.
  invalidate_file_caches(state, with_target(normalize_parent_ids(std::move(source_parent_ids)), target));
  return std::nullopt;
}

Status move_115_files(Cloud115State& state, std::vector<std::string> file_ids, const std::string& to_cid,
                      std::optional<std::vector<std::string>> source_parent_ids) {
  Outcome<std::string> ids = normalize_file_ids(std::move(file_ids));
  if (!ids) return ids.error();
  const std::string target = target_folder(to_cid);
  // The root among the folders left behind is kept apart: normalize_parent_ids drops "0".
  const bool left_root =
      source_parent_ids && std::any_of(source_parent_ids->begin(), source_parent_ids->end(),
                                       [](const std::string& id) { return target_folder(id) == "0"; });
  const WriteAnswer sent =
      send_write(state, "/open/ufile/move", {{"file_ids", ids.value()}, {"to_cid", target}}, "115 云端文件move失败");
  // The lambda captures by reference, which is sound because unless_confirmed calls it, if at all,
  // before this statement ends.
  if (Status failed = unless_confirmed(sent, [&] { return move_was_made(state, split_ids(ids.value()), target); }))
    return failed;
  // Moves source_parent_ids away, so left_root has to be worked out earlier. Sources {"0", "5"}
  // with target "8" give {"5", "8"} here, and "0" is added next.
  std::vector<std::string> folders = with_target(normalize_parent_ids(std::move(source_parent_ids)), target);
  if (left_root) folders.push_back("0");
  invalidate_file_caches(state, folders);
  return std::nullopt;
}

Status delete_115_files(Cloud115State& state, std::vector<std::string> file_ids,
                        const std::optional<std::string>& parent_id) {
  Outcome<std::string> ids = normalize_file_ids(std::move(file_ids));
  if (!ids) return ids.error();
  const std::string target = target_folder(parent_id.value_or(""));
  // Read before the post, so that delete_was_made can compare the folder with its earlier content.
  const std::optional<std::vector<CloudFileItem>> before = cached_folder(state, target);
  const WriteAnswer sent = send_write(state, "/open/ufile/delete", {{"file_ids", ids.value()}, {"parent_id", target}},
                                      "115 云端文件删除失败");
  if (Status failed =
          unless_confirmed(sent, [&] { return delete_was_made(state, split_ids(ids.value()), target, before); }))
    return failed;
  // An empty list drops all listings. That is used for "0" because a blank or absent parent also
  // ends up as "0", so the folder that really held the files may be unknown.
  invalidate_file_caches(state, target == "0" ? std::vector<std::string>{} : std::vector<std::string>{target});
  return std::nullopt;
}

Status update_file_star(Cloud115State& state, std::vector<std::string> file_ids, bool starred,
                        std::optional<std::vector<std::string>> parent_ids) {
  Outcome<std::string> ids = normalize_file_ids(std::move(file_ids));
  if (!ids) return ids.error();
  // The items are looked up while the cache still holds them; star_was_set needs them to check a
  // lost answer.
  const std::vector<std::optional<CloudFileItem>> items = cached_items(state, split_ids(ids.value()));
  const WriteAnswer sent = send_write(
      state, "/open/ufile/update", {{"file_id", ids.value()}, {"star", starred ? "1" : "0"}}, "115 云端星标更新失败");
  if (Status failed = unless_confirmed(sent, [&] { return star_was_set(state, items, starred); })) return failed;
  // With no parents given, or only the root, the list is empty and all listings are dropped.
  invalidate_file_caches(state, normalize_parent_ids(std::move(parent_ids)));
  return std::nullopt;
}

// Checks the id itself so that a blank one yields its own error code instead of the general one
// for an empty selection. It passes no parents, so success drops all listings.
Status set_115_file_star(Cloud115State& state, std::string_view file_id, bool starred) {
  const std::string_view trimmed = text::trim(file_id);
  if (trimmed.empty()) return invalid_input("cloud_file_star_invalid", "云端文件 ID 不能为空");
  return update_file_star(state, {std::string(trimmed)}, starred, std::nullopt);
}

Outcome<CreatedFolder> create_115_folder(Cloud115State& state, const std::optional<std::string>& parent_id,
                                         std::string_view name) {
  Outcome<std::string> valid = validate_folder_name(name);
  if (!valid) return valid.error();
  const std::string target = target_folder(parent_id.value_or(""));
  // The earlier listing lets folder_was_made separate a folder made by this call from one of the
  // same name that was already there.
  const std::optional<std::vector<CloudFileItem>> before = cached_folder(state, target);
  const WriteAnswer sent =
      send_write(state, "/open/folder/add", {{"file_name", valid.value()}, {"pid", target}}, "115 云端文件夹创建失败");
  // Does not use unless_confirmed, because a yes is not enough here: the new folder's id has to be
  // recovered from the listing. If none is found, control falls through to the original error.
  if (!sent.answer && sent.lost) {
    if (std::optional<std::string> made = folder_was_made(state, valid.value(), target, before)) {
      log_line("write answer lost; the listing shows the folder made");
      invalidate_file_caches(state, {target});
      return CreatedFolder{std::move(*made), valid.value(), target};
    }
  }
  if (!sent.answer) return sent.answer.error();
  Outcome<CreatedFolder> created = parse_created_folder(sent.answer.value(), valid.value(), target);
  if (!created) return created.error();
  invalidate_file_caches(state, {target});
  return created;
}

}  // namespace ovidra::cloud115
