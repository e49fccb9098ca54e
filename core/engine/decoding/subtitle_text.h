// Plain text of decoded subtitle rectangles.
//
// ASS dialogue keeps only its text field (after the eighth comma; the whole line when it has
// fewer), drops override blocks "{\...}" and turns "\n" and "\N" into line feeds. Texts are
// cut to 4,095 bytes, and never inside a UTF-8 sequence, so the host always gets valid UTF-8.
#pragma once

#include <cstddef>

namespace ovra::decoding {

constexpr size_t kSubtitleTextCapacity = 4096;  // 4,095 bytes and the NUL

// Both write a NUL-terminated text into out (capacity bytes) and return its length.
size_t ass_dialogue_text(const char* line, char* out, size_t capacity);
size_t plain_subtitle_text(const char* text, char* out, size_t capacity);

// The longest prefix of text[0, length) that does not end inside a UTF-8 sequence.
size_t utf8_boundary(const char* text, size_t length);

}  // namespace ovra::decoding
