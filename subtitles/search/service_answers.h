// The records of the OpenSubtitles and ASSRT answers, and their strict readers.
//
// Reading rules: unlisted keys are skipped at every depth; a listed key that is absent takes its
// default (or makes the answer unreadable when required); a listed key of another JSON type
// (null included, except where the record allows null), a key given twice, or anything but white
// space after the value makes the whole answer unreadable. Readers return nothing then. Pure;
// any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/value.h"

namespace ovidra::subtitles {

struct SearchFile {
  std::int64_t file_id = 0;
  std::optional<std::string> file_name;
};

struct SearchAttributes {
  std::string language;
  std::string release;
  std::uint64_t download_count = 0;
  double ratings = 0;
  std::vector<SearchFile> files;
};

struct SearchData {
  std::string id;
  SearchAttributes attributes;
};

struct SearchResponse {
  std::vector<SearchData> data;
};

struct DownloadResponse {
  std::string link;
  std::optional<std::string> file_name;
};

struct AssrtFile {
  std::string f;
  std::string url;
};

struct AssrtSubtitle {
  std::int64_t id = 0;
  std::string native_name;
  std::string videoname;
  std::string subtype;
  std::string upload_time;
  std::string release_site;
  std::string filename;
  std::string url;
  std::vector<AssrtFile> filelist;
  std::optional<std::string> lang_desc;  // nothing when `lang` is absent or null
  double vote_score = 0;
};

struct AssrtResponse {
  std::int64_t status = 0;
  json::Value error;                // `error`, `errmsg` or `message`; null when none
  std::vector<AssrtSubtitle> subs;  // empty when `sub` is absent or null
};

std::optional<SearchResponse> read_search_response(std::string_view body);
std::optional<DownloadResponse> read_download_response(std::string_view body);
std::optional<AssrtResponse> read_assrt_response(std::string_view body);

}  // namespace ovidra::subtitles
