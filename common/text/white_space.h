// Unicode White_Space: the test, trimming at the ends, and splitting into words.
//
// "Trim" everywhere in the program means removing characters with the Unicode White_Space
// property (spaces, tabs, line breaks, U+3000 ideographic space, U+00A0 …) from the ends. Invalid
// UTF-8 bytes are not white space and stay. Results are views into the argument. Pure; any thread.
#pragma once

#include <string_view>
#include <vector>

namespace ovidra::text {

bool is_white_space(char32_t scalar);

std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// True when nothing is left after trimming.
bool is_blank(std::string_view text);

// The non-empty runs between white space, in order.
std::vector<std::string_view> split_white_space(std::string_view text);

}  // namespace ovidra::text
