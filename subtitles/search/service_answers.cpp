/*
 * Turns the JSON bodies of the two services into typed records. Each public reader hands its body
 * to read_answer, which parses it and runs a reader for the outermost object; that one calls the
 * smaller readers for nested objects and lists. A mismatch at any depth is thrown as FieldError
 * and caught only in read_answer, so the caller gets a complete record or nothing.
 */
#include "subtitles/search/service_answers.h"

#include "common/command/json_fields.h"
#include "common/json/members.h"
#include "common/json/strict_reader.h"

namespace ovidra::subtitles {
namespace {

using command::FieldError;
using command::read_json;
using command::read_key_or_default;
using command::read_optional_key;
using command::read_required_key;
using command::require_key;
using command::require_object;

// A member that may be absent or null (both nothing); anything else must be an object.
const json::Value* optional_object(const json::Value& object, std::string_view key) {
  const json::Value* found = json::member(object, key);
  if (found == nullptr || found->is_null()) return nullptr;
  require_object(*found);
  return found;
}

// An absent list is an empty one, but null is not an array and throws. One element that read_item
// rejects throws as well, so a list is never returned with entries left out.
template <class Item, class ReadItem>
std::vector<Item> list_member(const json::Value& object, std::string_view key, ReadItem read_item) {
  const json::Value* found = json::member(object, key);
  if (found == nullptr) return {};
  if (!found->is_array()) throw FieldError("not an array");
  std::vector<Item> items;
  items.reserve(found->size());
  for (const json::Value& element : *found) items.push_back(read_item(element));
  return items;
}

// The id is required because a download is asked for by it; the name may be missing and then stays
// nothing rather than empty.
SearchFile read_search_file(const json::Value& value) {
  require_object(value);
  return SearchFile{read_required_key<std::int64_t>(value, "file_id"),
                    read_optional_key<std::string>(value, "file_name")};
}

SearchAttributes read_search_attributes(const json::Value& value) {
  require_object(value);
  SearchAttributes attributes;
  attributes.language = read_key_or_default<std::string>(value, "language");
  attributes.release = read_key_or_default<std::string>(value, "release");
  attributes.download_count = read_key_or_default<std::uint64_t>(value, "download_count");
  attributes.ratings = read_key_or_default<double>(value, "ratings");
  attributes.files = list_member<SearchFile>(value, "files", read_search_file);
  return attributes;
}

// Both members are required, yet an empty attributes object is enough: its own fields all have
// defaults.
SearchData read_search_data(const json::Value& value) {
  require_object(value);
  return SearchData{read_required_key<std::string>(value, "id"),
                    read_search_attributes(require_key(value, "attributes"))};
}

// Neither field is required, so an entry may come out with an empty url; code using the list has
// to check for that.
AssrtFile read_assrt_file(const json::Value& value) {
  require_object(value);
  return AssrtFile{read_key_or_default<std::string>(value, "f"), read_key_or_default<std::string>(value, "url")};
}

AssrtSubtitle read_assrt_subtitle(const json::Value& value) {
  require_object(value);
  AssrtSubtitle subtitle;
  // The only required member here; without it the whole answer is unreadable, not just this entry.
  subtitle.id = read_required_key<std::int64_t>(value, "id");
  subtitle.native_name = read_key_or_default<std::string>(value, "native_name");
  subtitle.videoname = read_key_or_default<std::string>(value, "videoname");
  subtitle.subtype = read_key_or_default<std::string>(value, "subtype");
  subtitle.upload_time = read_key_or_default<std::string>(value, "upload_time");
  subtitle.release_site = read_key_or_default<std::string>(value, "release_site");
  subtitle.filename = read_key_or_default<std::string>(value, "filename");
  subtitle.url = read_key_or_default<std::string>(value, "url");
  subtitle.filelist = list_member<AssrtFile>(value, "filelist", read_assrt_file);
  // An absent or null `lang` leaves lang_desc as nothing, while an object without "desc" sets it
  // to an empty string.
  if (const json::Value* lang = optional_object(value, "lang")) {
    subtitle.lang_desc = read_key_or_default<std::string>(*lang, "desc");
  }
  subtitle.vote_score = read_key_or_default<double>(value, "vote_score");
  return subtitle;
}

// `error`, `errmsg` and `message` fill one field: two of them make the answer unreadable.
json::Value read_assrt_error(const json::Value& object) {
  json::Value error;
  int seen = 0;
  for (const std::string_view key : {"error", "errmsg", "message"}) {
    const json::Value* found = json::member(object, key);
    if (found == nullptr) continue;
    // Presence counts, not content: {"error": null, "message": "x"} throws as well, since a null
    // member is still found.
    if (++seen > 1) throw FieldError("duplicate error field");
    error = *found;
  }
  return error;
}

// `read` runs inside the try block, so the record readers may throw FieldError from any depth.
// Other exceptions pass through to the caller.
template <class Record, class Read>
std::optional<Record> read_answer(std::string_view body, Read read) {
  const std::optional<json::Value> value = json::parse_strict(body);
  if (!value) return std::nullopt;
  try {
    require_object(*value);
    return read(*value);
  } catch (const FieldError&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<SearchResponse> read_search_response(std::string_view body) {
  // {} and {"data": []} both give a response with no results; nothing is returned only for an
  // unreadable body.
  return read_answer<SearchResponse>(body, [](const json::Value& value) {
    return SearchResponse{list_member<SearchData>(value, "data", read_search_data)};
  });
}

std::optional<DownloadResponse> read_download_response(std::string_view body) {
  return read_answer<DownloadResponse>(body, [](const json::Value& value) {
    // An answer without "link" is unreadable as a whole, so a caller holding a DownloadResponse
    // knows the service sent that member, though the text may be empty.
    return DownloadResponse{read_required_key<std::string>(value, "link"),
                            read_optional_key<std::string>(value, "file_name")};
  });
}

std::optional<AssrtResponse> read_assrt_response(std::string_view body) {
  return read_answer<AssrtResponse>(body, [](const json::Value& value) {
    AssrtResponse response;
    response.status = read_key_or_default<std::int64_t>(value, "status");
    // The error is kept as raw JSON, so its type is not checked here. An answer that reports a
    // failure stays readable: {"status": 1, "errmsg": "x"} gives status 1, error "x" and no subs.
    response.error = read_assrt_error(value);
    if (const json::Value* sub = optional_object(value, "sub")) {
      response.subs = list_member<AssrtSubtitle>(*sub, "subs", read_assrt_subtitle);
    }
    return response;
  });
}

}  // namespace ovidra::subtitles
