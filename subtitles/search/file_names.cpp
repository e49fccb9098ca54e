/*
 * Splits "/"-separated names by text alone, without asking the file system. The returned views
 * point into the argument, so its text must outlive them.
 */
#include "subtitles/search/file_names.h"

namespace ovidra::subtitles {

std::optional<std::string_view> final_component(std::string_view name) {
  std::optional<std::string_view> last;
  std::size_t at = 0;
  while (at <= name.size()) {
    std::size_t end = name.find('/', at);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view piece = name.substr(at, end - at);
    // Later pieces replace earlier ones: "a/b.srt/." gives "b.srt".
    if (!piece.empty() && piece != ".") last = piece;
    at = end + 1;
  }
  // Only a last ".." counts: "a/../b" gives "b", "a/.." nothing.
  if (!last || *last == "..") return std::nullopt;
  return last;
}

std::optional<std::string_view> component_extension(std::string_view component) {
  const std::size_t dot = component.rfind('.');
  // A leading dot belongs to the name, so component_stem keeps ".srt" whole.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return component.substr(dot + 1);
}

std::string_view component_stem(std::string_view component) {
  const std::size_t dot = component.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return component;
  return component.substr(0, dot);
}

std::optional<std::string_view> name_extension(std::string_view name) {
  const auto component = final_component(name);
  if (!component) return std::nullopt;
  return component_extension(*component);
}

}  // namespace ovidra::subtitles
