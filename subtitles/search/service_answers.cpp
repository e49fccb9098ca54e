#include "subtitles/search/service_answers.h"

#include "common/command/json_fields.h"
#include "common/json/strict_reader.h"

namespace ovidra::subtitles {
namespace {

using command::FieldError;
using command::read_json;

void require_object(const json::Value& value) {
  if (!value.is_object()) throw FieldError("not an object");
}

// The member read as T, `fallback` when absent; another type (null included) throws.
template <class T>
T member_or(const json::Value& object, std::string_view key, T fallback) {
  const auto found = object.find(key);
  if (found == object.end()) return fallback;
  return read_json<T>(*found);
}

// A member that may also be null: both absent and null give nothing.
template <class T>
std::optional<T> nullable_member(const json::Value& object, std::string_view key) {
  return command::read_optional_key<T>(object, key);
}

const json::Value& required_member(const json::Value& object, std::string_view key) {
  return command::require_key(object, key);
}

template <class Item, class ReadItem>
std::vector<Item> list_member(const json::Value& object, std::string_view key, ReadItem read_item) {
  const auto found = object.find(key);
  if (found == object.end()) return {};
  if (!found->is_array()) throw FieldError("not an array");
  std::vector<Item> items;
  items.reserve(found->size());
  for (const json::Value& element : *found) items.push_back(read_item(element));
  return items;
}

SearchFile read_search_file(const json::Value& value) {
  require_object(value);
  return SearchFile{read_json<std::int64_t>(required_member(value, "file_id")),
                    nullable_member<std::string>(value, "file_name")};
}

SearchAttributes read_search_attributes(const json::Value& value) {
  require_object(value);
  SearchAttributes attributes;
  attributes.language = member_or<std::string>(value, "language", "");
  attributes.release = member_or<std::string>(value, "release", "");
  attributes.download_count = member_or<std::uint64_t>(value, "download_count", 0);
  attributes.ratings = member_or<double>(value, "ratings", 0);
  attributes.files = list_member<SearchFile>(value, "files", read_search_file);
  return attributes;
}

SearchData read_search_data(const json::Value& value) {
  require_object(value);
  return SearchData{read_json<std::string>(required_member(value, "id")),
                    read_search_attributes(required_member(value, "attributes"))};
}

AssrtFile read_assrt_file(const json::Value& value) {
  require_object(value);
  return AssrtFile{member_or<std::string>(value, "f", ""), member_or<std::string>(value, "url", "")};
}

AssrtSubtitle read_assrt_subtitle(const json::Value& value) {
  require_object(value);
  AssrtSubtitle subtitle;
  subtitle.id = read_json<std::int64_t>(required_member(value, "id"));
  subtitle.native_name = member_or<std::string>(value, "native_name", "");
  subtitle.videoname = member_or<std::string>(value, "videoname", "");
  subtitle.subtype = member_or<std::string>(value, "subtype", "");
  subtitle.upload_time = member_or<std::string>(value, "upload_time", "");
  subtitle.release_site = member_or<std::string>(value, "release_site", "");
  subtitle.filename = member_or<std::string>(value, "filename", "");
  subtitle.url = member_or<std::string>(value, "url", "");
  subtitle.filelist = list_member<AssrtFile>(value, "filelist", read_assrt_file);
  const auto lang = value.find("lang");
  if (lang != value.end() && !lang->is_null()) {
    require_object(*lang);
    subtitle.lang_desc = member_or<std::string>(*lang, "desc", "");
  }
  subtitle.vote_score = member_or<double>(value, "vote_score", 0);
  return subtitle;
}

// `error`, `errmsg` and `message` fill one field: two of them make the answer unreadable.
json::Value read_assrt_error(const json::Value& object) {
  json::Value error;
  int seen = 0;
  for (const std::string_view key : {"error", "errmsg", "message"}) {
    const auto found = object.find(key);
    if (found == object.end()) continue;
    if (++seen > 1) throw FieldError("duplicate error field");
    error = *found;
  }
  return error;
}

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
  return read_answer<SearchResponse>(body, [](const json::Value& value) {
    return SearchResponse{list_member<SearchData>(value, "data", read_search_data)};
  });
}

std::optional<DownloadResponse> read_download_response(std::string_view body) {
  return read_answer<DownloadResponse>(body, [](const json::Value& value) {
    return DownloadResponse{read_json<std::string>(required_member(value, "link")),
                            nullable_member<std::string>(value, "file_name")};
  });
}

std::optional<AssrtResponse> read_assrt_response(std::string_view body) {
  return read_answer<AssrtResponse>(body, [](const json::Value& value) {
    AssrtResponse response;
    response.status = member_or<std::int64_t>(value, "status", 0);
    response.error = read_assrt_error(value);
    const auto sub = value.find("sub");
    if (sub != value.end() && !sub->is_null()) {
      require_object(*sub);
      response.subs = list_member<AssrtSubtitle>(*sub, "subs", read_assrt_subtitle);
    }
    return response;
  });
}

}  // namespace ovidra::subtitles
