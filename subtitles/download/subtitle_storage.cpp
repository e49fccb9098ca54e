/*
 * Stores subtitle bytes as a new file and works out the name it gets. persist_subtitle_bytes
 * checks the size and names first, then makes the folder, takes stem and extension from
 * name_parts, and tries numbered names until one can be created. stored_name_tail goes through the
 * same name_parts, so both agree on everything after the time stamp except a collision number.
 */
#include "subtitles/download/subtitle_storage.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "common/files/unique_fd.h"
#include "common/text/letter_case.h"
#include "common/text/white_space.h"
#include "subtitles/search/file_names.h"

namespace ovidra::subtitles {
namespace {

constexpr std::array<std::string_view, 5> kDirectExtensions{"srt", "ass", "ssa", "vtt", "sub"};
constexpr int kMaxNameAttempts = 1000;

CommandError write_failed() { return subtitle_error("subtitle_file_write_failed", "无法保存下载的字幕文件", false); }

bool is_kept_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '-' ||
         c == '.' || c == '_';
}

// One "_" per character (not per byte) outside the kept set.
std::string sanitised_stem(std::string_view stem) {
  // Two kanji followed by ".v2" give "__.v2". White space goes before dots, so a space uncovered
  // by removing a leading dot stays. A stem of dots only ends up empty.
  std::string out;
  for (std::size_t at = 0; at < stem.size(); ++at) {
    const auto byte = static_cast<unsigned char>(stem[at]);
    if (is_kept_character(stem[at])) {
      out.push_back(stem[at]);
      continue;
    }
    out.push_back('_');
    // An ASCII byte is a whole character. After any other byte the UTF-8 continuation bytes
    // (10xxxxxx) are skipped, so a three-byte character leaves one "_", not three.
    if (byte < 0x80) continue;
    while (at + 1 < stem.size() && (static_cast<unsigned char>(stem[at + 1]) & 0xC0) == 0x80) ++at;
  }
  std::string_view trimmed = text::trim(out);
  while (trimmed.starts_with('.')) trimmed.remove_prefix(1);
  while (trimmed.ends_with('.')) trimmed.remove_suffix(1);
  return std::string(trimmed);
}

// write may take fewer bytes than it was offered, so the loop drops what was taken and offers the
// rest.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    // A signal arrived before anything was written: the same bytes are offered again.
    if (written < 0 && errno == EINTR) continue;
    // Zero counts as failure too, since a write that makes no progress would keep the loop running
    // forever.
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

struct NameParts {
  std::string stem;
  std::string extension;
};

// "Movie.EN.SRT" gives "Movie.EN" and "srt"; "movie.zip" with fallback "ass" gives "movie" and
// "ass", the unknown extension being dropped. A name without a final component counts as
// "subtitle.srt", so its "srt" wins over the fallback.
NameParts name_parts(std::string_view offered, std::string_view fallback_extension) {
  const std::string_view name = final_component(offered).value_or("subtitle.srt");
  const std::optional<std::string_view> extension = component_extension(name);
  NameParts parts;
  if (extension && is_direct_subtitle_file(name)) {
    parts.extension = text::ascii_lower(*extension);
  } else {
    parts.extension = std::string(fallback_extension);
  }
  parts.stem = sanitised_stem(component_stem(name));
  return parts;
}

}  // namespace

// Takes a whole "/"-separated name and ignores case: "a/B.SRT" passes, ".srt" does not, having no
// extension.
bool is_direct_subtitle_file(std::string_view name) {
  const auto extension = name_extension(name);
  if (!extension) return false;
  const std::string lowered = text::ascii_lower(*extension);
  for (const std::string_view direct : kDirectExtensions) {
    if (lowered == direct) return true;
  }
  return false;
}

std::string stored_name_tail(std::string_view offered, std::string_view fallback_extension) {
  const NameParts parts = name_parts(offered, fallback_extension);
  return parts.stem + "." + parts.extension;
}

std::variant<std::filesystem::path, CommandError> persist_subtitle_bytes(const std::filesystem::path& data_folder,
                                                                         std::string_view bytes,
                                                                         std::string_view offered,
                                                                         std::string_view fallback_extension,
                                                                         std::uint64_t now_ms) {
  // The limit itself is still accepted: 12,582,912 bytes pass, one more is refused.
  if (bytes.empty() || bytes.size() > kSubtitleFileLimit) {
    return subtitle_error("subtitle_file_invalid", "下载的字幕文件为空或过大", false);
  }
  // A NUL would cut the name short at the system call; a "/" in the extension would leave the folder.
  if (offered.find('\0') != std::string_view::npos ||
      fallback_extension.find_first_of(std::string_view("\0/", 2)) != std::string_view::npos) {
    return write_failed();
  }
  const std::filesystem::path folder = data_folder / "subtitles";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return subtitle_error("subtitle_directory_failed", "无法创建字幕缓存目录", false);

  const NameParts parts = name_parts(offered, fallback_extension);
  const std::string prefix = std::to_string(now_ms) + "-" + parts.stem;
  for (int attempt = 1; attempt <= kMaxNameAttempts; ++attempt) {
    const std::string suffix = attempt == 1 ? "" : "-" + std::to_string(attempt);
    // Sanitising has turned any "/" in the stem into "_", and the extension is a listed one or the
    // fallback checked above, so the target lies directly in the folder.
    const std::filesystem::path target = folder / (prefix + suffix + "." + parts.extension);
    // O_EXCL makes the test for a free name and the creation one step, so two downloads racing for
    // a name cannot both get it.
    files::UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
    // Only a taken name moves on to the next number; any other failure would meet the next name as
    // well.
    if (!fd.valid() && errno == EEXIST) continue;
    if (!fd.valid()) return write_failed();
    if (!write_all(fd.get(), bytes)) {
      // The descriptor is closed before the partial file is removed. The result of the removal is
      // not looked at: the caller hears of the failed write either way.
      fd.reset();
      std::filesystem::remove(target, error);
      return write_failed();
    }
    return target;
  }
  return write_failed();
}

}  // namespace ovidra::subtitles
