/*
 * Turns raw fields of the subtitle services and their HTTP answers into the short texts a user
 * sees. The label functions are small lookups with a default, so unexpected input still gives a
 * text. A rejected answer takes a longer path: the charset is read from its Content-Type, the body
 * is decoded to UTF-8, parsed as JSON and searched for a message, and the caller's fallback stands
 * in when parsing or the search finds nothing.
 */
#include "subtitles/search/subtitle_labels.h"

#include <unicode/unistr.h>

#include <array>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <utility>

#include "common/http/status_line.h"
#include "common/json/members.h"
#include "common/json/strict_reader.h"
#include "common/text/letter_case.h"
#include "common/text/utf8.h"
#include "common/text/white_space.h"
#include "subtitles/search/file_names.h"

namespace ovidra::subtitles {
namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The charset parameter of a Content-Type value, unquoted; nothing when absent.
std::optional<std::string> charset_of(std::string_view content_type) {
  // The search runs on a lowered copy but the value is cut from the original, which works because
  // ASCII lowering keeps byte offsets. `text/html; Charset="GBK"; x=1` gives `GBK`; the 8 below is
  // the length of `charset=`.
  const std::string lowered = text::ascii_lower(content_type);
  const std::size_t at = lowered.find("charset=");
  if (at == std::string::npos) return std::nullopt;
  std::string_view value = std::string_view(content_type).substr(at + 8);
  value = value.substr(0, value.find(';'));
  value = text::trim(value);
  // The size test keeps a lone quote, which is both front and back, from making the length 1 - 2
  // wrap around.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

// The member of `object` under the first of `keys` it has; null when none (or no object).
const json::Value* first_member(const json::Value& object, std::initializer_list<std::string_view> keys) {
  // The order of `keys` decides, and a key that is present wins whatever the type of its value.
  for (const std::string_view key : keys) {
    if (const json::Value* found = json::member(object, key)) return found;
  }
  return nullptr;
}

// A message: a text, or the text an object holds under the first of `keys` it has.
std::optional<std::string> message_text(const json::Value& value, std::initializer_list<std::string_view> keys) {
  if (value.is_string()) return value.get<std::string>();
  const json::Value* found = first_member(value, keys);
  if (found == nullptr || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace

std::string language_label(std::string_view code) {
  if (code.empty()) return "未知语言";
  if (code == "ze") return "中英双语";
  if (code == "en") return "English";
  if (code == "zh-cn") return "简体中文";
  if (code == "zh-tw") return "繁体中文";
  // An unlisted code is its own label. The comparisons are exact, so `EN` stays `EN`.
  return std::string(code);
}

std::string assrt_extension(std::string_view subtype) {
  const std::string lowered = text::ascii_lower(subtype);
  // `ass` is tested first, so a subtype naming both, such as `SSA/ASS`, becomes `ass`.
  if (contains(lowered, "ass")) return "ass";
  if (contains(lowered, "ssa")) return "ssa";
  if (contains(lowered, "vobsub") || contains(lowered, "microdvd")) return "sub";
  return "srt";
}

std::string subtitle_format(std::string_view file_name) {
  const auto extension = name_extension(file_name);
  if (!extension || extension->empty()) return "SRT";
  std::string label(*extension);
  for (char& c : label) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return label;
}

std::string rating_text(double rating) {
  std::array<char, 64> buffer{};
  std::snprintf(buffer.data(), buffer.size(), "%.1f", rating);
  return buffer.data();
}

std::string assrt_error_message(const json::Value& error, std::string_view fallback) {
  const std::optional<std::string> candidate = message_text(error, {"message", "msg"});
  if (!candidate || text::is_blank(*candidate)) return std::string(fallback);
  return *candidate;
}

bool assrt_language_matches(std::string_view description, std::string_view wanted) {
  if (wanted.empty() || text::is_blank(description)) return true;
  if (wanted == "ze") return contains(description, "双语");
  if (wanted == "en") return contains(description, "英");
  // Bilingual subtitles count for both Chinese variants: `双语` passes `zh-cn` and `zh-tw`, but it
  // passes `en` only when the text also has `英`.
  if (wanted == "zh-cn") return contains(description, "简") || contains(description, "双语");
  if (wanted == "zh-tw") return contains(description, "繁") || contains(description, "双语");
  return true;
}

// The `http::` qualifier is needed: an unqualified call would find this function itself and
// recurse without end.
std::string status_line_text(int status) { return http::status_line_text(status); }

std::string body_text(const http::Response& answer) {
  const std::optional<std::string> charset = charset_of(answer.header("Content-Type").value_or(""));
  if (!charset || text::ascii_iequals(*charset, "utf-8") || text::ascii_iequals(*charset, "utf8")) {
    return text::lossy_utf8(answer.body);
  }
  const icu::UnicodeString decoded(answer.body.data(), static_cast<std::int32_t>(answer.body.size()), charset->c_str());
  // ICU gives a bogus string when it cannot open a converter for the charset name; the bytes are
  // then read as UTF-8.
  if (decoded.isBogus()) return text::lossy_utf8(answer.body);
  std::string out;
  decoded.toUTF8String(out);
  return out;
}

std::string rejected_answer_message(const http::Response& answer, std::string_view fallback) {
  const std::string fallback_text = std::string(fallback) + "（HTTP " + status_line_text(answer.status) + "）";
  const std::optional<json::Value> value = json::parse_strict(body_text(answer));
  if (!value) return fallback_text;
  // `message` hides `error` even when it holds no text: `{"message": 5, "error": "x"}` ends in the
  // fallback.
  const json::Value* member = first_member(*value, {"message", "error"});
  if (member == nullptr) return fallback_text;
  return message_text(*member, {"message"}).value_or(fallback_text);
}

}  // namespace ovidra::subtitles
