/*
 * Builds the header text a medium is read with, and turns such text back into request headers. The
 * builders seed a set with User-Agent and Referer, let the source entry's members override them,
 * and render the set; cookie_header_line can then append to that text. On the way back,
 * apply_required_playback_headers splits the text itself and does not go through the set, so it
 * has its own name and value rules and keeps repeated names.
 */
#include "cloud/playback_headers.h"

#include <algorithm>
#include <vector>

#include "cloud/cloud_state.h"
#include "cloud/json_readers.h"
#include "cloud/request_sending.h"
#include "common/json/strict_reader.h"
#include "common/text/letter_case.h"
#include "common/text/white_space.h"

namespace ovidra::cloud115 {

namespace {

// Narrower than is_token_char: "X_Token" fails here but is a valid token. An empty name passes
// all_of, so callers test for that themselves.
bool is_header_set_name(std::string_view name) {
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// The explicit length 3 is needed because the literal starts with NUL; without it the view would
// be empty and nothing would match.
bool breaks_line(std::string_view text) { return text.find_first_of(std::string_view("\0\r\n", 3)) != text.npos; }

// RFC 9110 tchar.
bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_field_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    // Where char is signed, bytes from 0x80 up are negative and would count as below 0x20; the
    // cast lets UTF-8 values through.
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7f;
  });
}

// Lines split at LF with one CR dropped before each LF; a last line without LF counts.
std::vector<std::string_view> header_lines(std::string_view text) {
  // The views point into the caller's text, which has to outlive them. "A: 1\r\nB: 2\r" gives "A:
  // 1" and "B: 2\r", since only a CR before an LF is dropped; a final LF adds no empty line.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != text.npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == text.npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

void collect_lines(std::string_view text, PlaybackHeaderSet& set) {
  for (std::string_view line : header_lines(text)) {
    // Only the first colon splits, so "X-Time: 10:30" keeps "10:30" whole in the value.
    const std::size_t colon = line.find(':');
    if (colon == line.npos) continue;
    insert_playback_header(set, line.substr(0, colon), line.substr(colon + 1));
  }
}

void collect_object(const json::Value& object, PlaybackHeaderSet& set) {
  for (const auto& [key, value] : members_by_key(object)) {
    // Booleans, null, fractions and nested values are skipped, not turned into text.
    if (!value->is_string() && !value->is_number_integer()) continue;
    if (std::optional<std::string> text = value_string(*value)) insert_playback_header(set, key, *text);
  }
}

}  // namespace

void insert_playback_header(PlaybackHeaderSet& set, std::string_view name, std::string_view value) {
  name = text::trim(name);
  value = text::trim(value);
  // The tests run on the trimmed text. Refusing line breaks inside a value keeps each entry to one
  // line when the set is rendered, so a value cannot start a second header.
  if (name.empty() || value.empty() || !is_header_set_name(name) || breaks_line(value)) return;
  set[text::ascii_lower(name)] = {std::string(name), std::string(value)};
}

void collect_playback_headers(const json::Value& value, PlaybackHeaderSet& set) {
  if (value.is_object()) return collect_object(value, set);
  if (!value.is_string()) return;
  const std::string& text = value.get_ref<const std::string&>();
  // JSON is tried first; text that parses to something other than an object still goes through the
  // line reader.
  if (std::optional<json::Value> parsed = json::parse_strict(text); parsed && parsed->is_object()) {
    return collect_object(*parsed, set);
  }
  collect_lines(text, set);
}

std::string format_playback_headers(PlaybackHeaderSet set) {
  std::string text;
  for (const auto& [key, entry] : set) text += entry.first + ": " + entry.second + "\r\n";
  return text;
}

std::string default_playback_headers(std::string_view site_root) {
  PlaybackHeaderSet set;
  insert_playback_header(set, "User-Agent", kDesktopUserAgent);
  insert_playback_header(set, "Referer", site_root);
  return format_playback_headers(std::move(set));
}

std::string response_playback_headers(const json::Value* entry, std::string_view site_root) {
  PlaybackHeaderSet set;
  insert_playback_header(set, "User-Agent", kDesktopUserAgent);
  insert_playback_header(set, "Referer", site_root);
  if (entry && entry->is_object()) {
    // Order decides who wins: defaults first, then these members in the order listed, then the
    // single named ones below.
    for (const char* key : {"headers", "header", "required_headers", "requiredHeaders"}) {
      if (const auto found = entry->find(key); found != entry->end()) collect_playback_headers(*found, set);
    }
    const std::pair<const char*, const char*> named[] = {
        {"user_agent", "User-Agent"}, {"userAgent", "User-Agent"}, {"referer", "Referer"}, {"referrer", "Referer"}};
    // With user_agent "A" and userAgent "B" the result is "B", even if a headers object named a
    // third. A blank or refused value leaves the earlier one standing.
    for (const auto& [key, header] : named) {
      const auto found = entry->find(key);
      if (found == entry->end() || !(found->is_string() || found->is_number_integer())) continue;
      if (std::optional<std::string> text = value_string(*found)) insert_playback_header(set, header, *text);
    }
  }
  return format_playback_headers(std::move(set));
}

std::string cookie_header_line(std::string text, std::string_view cookie, std::string_view source_url) {
  // The line is appended as it is, so the text has to be empty or end in CRLF, as
  // format_playback_headers leaves it.
  if (cookie.empty() || breaks_line(cookie) || !is_service_https_url(source_url)) return text;
  text += "Cookie: ";
  text += cookie;
  text += "\r\n";
  return text;
}

void apply_required_playback_headers(http::Request& request, std::string_view text) {
  for (std::string_view line : header_lines(text)) {
    const std::size_t colon = line.find(':');
    if (colon == line.npos) continue;
    const std::string_view name = text::trim(line.substr(0, colon));
    const std::string_view value = text::trim(line.substr(colon + 1));
    if (name.empty() || !std::all_of(name.begin(), name.end(), is_token_char) || !is_field_value(value)) continue;
    request.add_header(std::string(name), std::string(value));
  }
}

}  // namespace ovidra::cloud115
