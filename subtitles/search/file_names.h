// File-name rules shared by the search labels and the download storage: the final component of a
// "/"-separated name and the extension of a component.
//
// The final component is the last one once empty and "." components are dropped; there is none
// for an empty name, one of separators only, or one ending in "..". A component's extension is the
// text after its last "."; there is none without a ".", or when the only "." comes first (".srt").
// Pure; any thread.
#pragma once

#include <optional>
#include <string_view>

namespace ovidra::subtitles {

std::optional<std::string_view> final_component(std::string_view name);

// Of a final component; may be empty (a name ending in ".").
std::optional<std::string_view> component_extension(std::string_view component);

// The component without its extension and the "." before it; the whole component without one.
std::string_view component_stem(std::string_view component);

// The extension of the name's final component, if any.
std::optional<std::string_view> name_extension(std::string_view name);

}  // namespace ovidra::subtitles
