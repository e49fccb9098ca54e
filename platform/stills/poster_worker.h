// Posters of local media files made in a worker process, so that a file that crashes or hangs the
// media libraries while its poster is made costs that poster, never the program.
//
// The program names its worker once at start (set_poster_worker: the "ovidra-preview" executable,
// which answers `--poster PATH` with media_poster_data_url's text on standard output). Until a
// worker is named, and in programs that name none (tests of the caches), posters are made in the
// calling process. A worker that ends by a signal, exits with another code, answers anything but
// an image data URL or outlives kPosterWorkerDeadline (its process group is killed then) gives no
// poster, as a file without a picture does. Blocking: call from the blocking pool. Any thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace ovidra::stills {

inline constexpr const char* kPosterWorkerArgument = "--poster";
inline constexpr auto kPosterWorkerDeadline = std::chrono::seconds(20);

void set_poster_worker(std::filesystem::path worker);

// The poster's data URL (media_stills.h), or nothing.
std::optional<std::string> media_poster_isolated(const std::string& path);

}  // namespace ovidra::stills
