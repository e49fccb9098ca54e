/*
 * Moves lyrics between files on disk, the tracks index and the player's song type. An import
 * passes through the extension and size checks, decode_lyric_file and normalize_lyric_text, and
 * ends in store_lyric, which makes the final usability check and writes the row. cached_lyric goes
 * the other way and builds a song from a row already read. The rows are the only lasting state,
 * and store_lyric changes them under the index lock.
 */
#include "music/lyrics/lyric_store.h"

#include <algorithm>
#include <system_error>

#include "common/files/read_file.h"
#include "common/text/letter_case.h"
#include "common/text/utf8.h"
#include "common/text/white_space.h"
#include "music/lyrics/lyric_text.h"

namespace ovidra::music {
namespace {

CommandError lyric_error(std::string_view code, std::string_view message) { return music_error(code, message, false); }

CommandError invalid_file() { return lyric_error("music_lyric_file_invalid", "歌词文件内容为空或编码无法识别"); }
CommandError unreadable_file() { return lyric_error("music_lyric_file_read_failed", "歌词文件读取失败"); }

// Gives nothing on an unpaired surrogate, and an empty string for no input. The byte-order mark
// must already be removed, and an odd last byte is ignored.
std::optional<std::string> utf16_to_utf8(std::string_view bytes, bool little_endian) {
  std::string out;
  const std::size_t units = bytes.size() / 2;
  auto unit_at = [&](std::size_t i) -> char32_t {
    // Plain char may be signed; without the cast a byte from 0x80 up would turn negative and fill
    // the high bits of the unit.
    const auto a = static_cast<unsigned char>(bytes[2 * i]);
    const auto b = static_cast<unsigned char>(bytes[2 * i + 1]);
    return little_endian ? static_cast<char32_t>(a | (b << 8)) : static_cast<char32_t>((a << 8) | b);
  };
  for (std::size_t i = 0; i < units; ++i) {
    const char32_t unit = unit_at(i);
    // A low surrogate is valid only as the second half of a pair, and the code below consumes that
    // half together with its first.
    if (unit >= 0xDC00 && unit <= 0xDFFF) return std::nullopt;
    if (unit < 0xD800 || unit > 0xDBFF) {
      text::append_utf8(out, unit);
      continue;
    }
    if (i + 1 >= units) return std::nullopt;
    const char32_t low = unit_at(++i);
    if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
    // Each half carries ten bits. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    text::append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
  }
  return out;
}

// The extension after the last "." of the file name; none for "name" or ".name".
std::string extension_of(std::string_view path) {
  // The folders are cut off first, so a dot in "a.b/name" is not taken for the start of an
  // extension.
  const std::size_t slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return text::ascii_lower(name.substr(dot + 1));
}

}  // namespace

Outcome<MusicLyricSong> store_lyric(const std::filesystem::path& data_folder, std::string_view file_id,
                                    const MusicLyricSong& song) {
  // The check uses the song's own title and runs before the lock, so an unusable lyric never
  // touches the index.
  if (!lyric_content_is_usable(song.lyric, song.title)) {
    return lyric_error("music_lyric_invalid", "歌词内容为空或仅包含占位信息，无法应用");
  }
  const std::string_view id = text::trim(file_id);
  // Held until return. The whole track list is rewritten below, so a change made by another writer
  // between the read and the write would be lost.
  IndexLock lock(data_folder, IndexFile::tracks);
  auto read = read_tracks(data_folder);
  if (const auto* error = error_of(read)) return *error;
  auto& tracks = std::get<std::vector<TrackRow>>(read);
  const auto track = std::find_if(tracks.begin(), tracks.end(), [&](const TrackRow& t) { return t.file_id == id; });
  // A song outside the index still gets its lyric shown; there is nothing to store it on.
  if (track == tracks.end()) return song;
  track->lyric = song.lyric;
  // A blank source is stored under a label of its own; the returned song keeps the source it came
  // with.
  track->lyric_source = text::is_blank(song.source) ? std::string("手动应用") : song.source;
  const std::optional<std::uint64_t> duration = track->duration_ms;
  if (Status failed = write_tracks_locked(data_folder, tracks)) return *failed;
  MusicLyricSong stored = song;
  // The track's known duration takes precedence in the result. The song's duration is not written
  // to the row.
  if (duration) stored.duration_ms = duration;
  return stored;
}

std::optional<MusicLyricSong> cached_lyric(const TrackRow& track) {
  if (!track.lyric) return std::nullopt;
  const std::string title = track.title.value_or(track.name);
  // Checked again on reading, against the track's title and not the title the song had when
  // stored, so a stored lyric can still yield nothing here.
  if (!lyric_content_is_usable(*track.lyric, title)) return std::nullopt;
  return MusicLyricSong{title, track.artist.value_or("未知艺人"), *track.lyric, track.lyric_source.value_or("本地缓存"),
                        track.duration_ms};
}

std::optional<MusicLyricSong> lyric_query_or_cached(std::optional<MusicLyricSong> online,
                                                    std::optional<MusicLyricSong> cached) {
  return online ? std::move(online) : std::move(cached);
}

std::optional<std::string> decode_lyric_file(std::string_view bytes) {
  std::optional<std::string> text;
  // The bytes FF and FE never occur in valid UTF-8, so testing for the marks first cannot misread
  // a UTF-8 file.
  if (bytes.starts_with("\xFF\xFE")) {
    text = utf16_to_utf8(bytes.substr(2), true);
  } else if (bytes.starts_with("\xFE\xFF")) {
    text = utf16_to_utf8(bytes.substr(2), false);
  } else if (text::is_valid_utf8(bytes)) {
    // Valid UTF-8 is not proof enough: "[" in unmarked UTF-16 LE is 5B 00, which passes as UTF-8
    // and is caught by the NUL test below.
    text = std::string(bytes);
  }
  // A NUL is no lyric character: it marks UTF-16 read without its mark.
  if (text && text->find('\0') != std::string::npos) return std::nullopt;
  return text;
}

Outcome<MusicLyricSong> import_lyric_file(const std::filesystem::path& data_folder, std::string_view file_id,
                                          std::string_view path, std::string_view title, std::string_view artist,
                                          std::optional<std::uint64_t> duration_ms) {
  const std::string_view trimmed = text::trim(path);
  const std::string extension = extension_of(trimmed);
  if (extension != "lrc" && extension != "txt") {
    return lyric_error("music_lyric_file_unsupported", "只支持导入 LRC 或 TXT 歌词文件");
  }
  const std::filesystem::path file{std::string(trimmed)};
  std::error_code error;
  // The size is asked for before reading, so an oversized file is not loaded into memory. Exactly
  // 2097152 bytes is still accepted.
  const auto size = std::filesystem::file_size(file, error);
  if (error) return unreadable_file();
  if (size > kMaxLyricFileBytes) return lyric_error("music_lyric_file_too_large", "歌词文件不能超过 2 MB");
  const std::optional<std::string> bytes = files::read_file(file, error);
  // The file may grow between the size query and the read, so the limit is tested again on the
  // bytes actually read.
  if (!bytes || bytes->size() > kMaxLyricFileBytes) return unreadable_file();
  const std::optional<std::string> decoded = decode_lyric_file(*bytes);
  if (!decoded) return invalid_file();
  std::optional<std::string> lyric = normalize_lyric_text(*decoded);
  if (!lyric) return invalid_file();
  // The caller's title becomes the song's title, and store_lyric judges the lyric against it.
  const MusicLyricSong song{std::string(text::trim(title)), std::string(text::trim(artist)), std::move(*lyric),
                            "本地导入", duration_ms};
  return store_lyric(data_folder, file_id, song);
}

}  // namespace ovidra::music
