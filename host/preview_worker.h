// The first picture of a local file, made in a worker process of its own ("ovidra-preview", in
// the folder the core library is loaded from), so that a file that crashes or hangs the media libraries
// (a preallocated download full of zeros, a broken stream) costs that picture and never the program.
//
// extract_media_preview_frame_in_worker runs the worker on `path` and reads its answer; the worker
// does what extract_media_preview_frame does in the process (preview_frames.h). A worker that ends
// by a signal, exits with another code, answers what is not a frame, or outlives the deadline (its
// process group is killed then) gives no picture, as an open that failed does. Errors: the worker
// cannot be started, or the worker's own error (loading the core, a NUL byte in the path).
// Blocking; run on the blocking pool.
//
// run_preview_worker is the worker's side: it writes its answer to `out` and returns the exit code.
// preview_worker_path: where the worker is, the folder the core is loaded from; nothing when
// either is missing.
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "host/preview_frames.h"

namespace ovidra::coreovra {

inline constexpr const char* kPreviewWorkerName = "ovidra-preview";
inline constexpr auto kPreviewWorkerDeadline = std::chrono::seconds(15);

PreviewResult extract_media_preview_frame_in_worker(const CoreHostEnvironment& environment, const std::string& path);

int run_preview_worker(const std::string& path, std::FILE* out);

std::optional<std::filesystem::path> preview_worker_path(const CoreHostEnvironment& environment);

}  // namespace ovidra::coreovra
