// The first-picture worker's answers as the program reads them: whatever the worker does with a
// file (dies of a signal, answers garbage, reports an error), the program gets a picture, none,
// or the error, and goes on.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "host/preview_worker.h"
#include "platform/stills/poster_worker.h"
#include "testing/support/temp_folder.h"

namespace ovidra::coreovra {
namespace {

// An installation whose worker is the shell script `body`.
class ScriptedWorker {
 public:
  // An empty `body` stops after the core library's placeholder is written, so the worker is the
  // only file missing from that installation. Otherwise the body becomes a shell script that is
  // made executable, since it is run as a program.
  explicit ScriptedWorker(const std::string& body) {
    std::filesystem::create_directories(folder_ / "app");
    std::filesystem::create_directories(folder_ / "Resources");
    std::ofstream(folder_ / "Resources" / std::string(kCoreLibraryFileName)) << "not loaded here";
    if (body.empty()) return;
    const std::filesystem::path worker = folder_ / "Resources" / kPreviewWorkerName;
    std::ofstream(worker) << "#!/bin/sh\n" << body << "\n";
    ::chmod(worker.c_str(), 0755);
  }
  std::filesystem::path worker() const { return folder_.path() / "Resources" / kPreviewWorkerName; }
  CoreHostEnvironment environment() const {
    CoreHostEnvironment environment;
    // Only the path of the program matters: no file is created there. `Resources` lies beside
    // `app`, two levels up from it. The lambda holds its own copy of the path, but the folder
    // belongs to this object, which must outlive the call under test.
    const std::filesystem::path executable = folder_ / "app" / "ovidra";
    environment.executable_path = [executable] { return std::optional<std::filesystem::path>(executable); };
    return environment;
  }

 private:
  ovidra::testing::TempFolder folder_;
};

TEST(PreviewWorker, WhateverTheWorkerDoesTheProgramGetsAPictureNoneOrItsError) {
  PlaybackCoreVideoFrame picture;
  picture.width = 2;
  picture.height = 1;
  picture.format = kRgbaFormat;
  // One row of 2 pixels at 4 bytes each is 8 bytes, exactly what plane 0 holds.
  picture.linesize[0] = 8;
  picture.planes[0] = {1, 2, 3, 4, 5, 6, 7, 8};
  picture.pts = 1.5;
  const std::string frame_file = (std::filesystem::temp_directory_path() / "ovidra-preview-frame.bin").string();
  {
    const std::vector<std::uint8_t> bytes = to_binary(picture);
    // The stream is a temporary, closed at the end of the statement, so the bytes are on disk
    // before a script reads them.
    std::ofstream(frame_file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  struct Case {
    const char* what;
    std::string script;
    enum { kPicture, kNone, kError } expected;
    // Compared only for `kError`.
    std::string code;
  };
  // What was written decides before how the worker ended: a whole frame counts even if a signal
  // follows. The cut at 84 bytes falls inside the pixels, given an 80-byte header: 4 of their 8
  // bytes arrive. Exit 3 gives an error only when its JSON can be read; a lone `{` gives no
  // picture.
  const Case cases[] = {
      {"a whole frame", "cat '" + frame_file + "'", Case::kPicture, ""},
      {"a whole frame, then a crash", "cat '" + frame_file + "'; kill -SEGV $$", Case::kPicture, ""},
      {"killed by a signal", "kill -SEGV $$", Case::kNone, ""},
      {"aborted halfway through a frame", "head -c 84 '" + frame_file + "'; kill -ABRT $$", Case::kNone, ""},
      {"garbage", "echo garbage; exit 0", Case::kNone, ""},
      {"nothing", "exit 0", Case::kNone, ""},
      {"its error", R"(printf '{"code":"playback_core_not_found","message":"未找到","retryable":false}'; exit 3)",
       Case::kError, "playback_core_not_found"},
      {"an error it cannot word", "echo '{'; exit 3", Case::kNone, ""},
      {"no worker installed", "", Case::kError, "media_preview_worker_failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ScriptedWorker worker(c.script);
    // The scripts ignore their arguments, so the media file need not exist.
    const PreviewResult result = extract_media_preview_frame_in_worker(worker.environment(), "/media/a.mkv");
    switch (c.expected) {
      case Case::kPicture: {
        // A null pointer here means the result holds an error; an empty optional means the worker
        // gave no picture. The two are checked apart.
        const auto* frame = std::get_if<std::optional<PlaybackCoreVideoFrame>>(&result);
        ASSERT_TRUE(frame && frame->has_value());
        EXPECT_EQ((*frame)->planes[0], picture.planes[0]);
        EXPECT_EQ((*frame)->width, 2u);
        EXPECT_EQ((*frame)->pts, 1.5);
        break;
      }
      case Case::kNone: {
        const auto* frame = std::get_if<std::optional<PlaybackCoreVideoFrame>>(&result);
        ASSERT_TRUE(frame);
        EXPECT_FALSE(frame->has_value());
        break;
      }
      case Case::kError:
        ASSERT_TRUE(std::holds_alternative<CommandError>(result));
        EXPECT_EQ(std::get<CommandError>(result).code, c.code);
        break;
    }
  }
  std::filesystem::remove(frame_file);
}

TEST(PreviewWorker, APosterWorkerThatDiesOrAnswersGarbageCostsThePosterOnly) {
  struct Case {
    const char* what;
    const char* script;
    std::optional<std::string> expected;
  };
  // Unlike a whole frame, text printed before a fatal signal is dropped, even though it begins
  // like a data URL.
  const Case cases[] = {
      {"a data URL", "printf 'data:image/jpeg;base64,AAAA'", "data:image/jpeg;base64,AAAA"},
      {"killed by a signal", "printf 'data:image/jpeg;base64,AA'; kill -SEGV $$", std::nullopt},
      {"garbage", "echo '<html>'", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ScriptedWorker worker(c.script);
    // The poster call takes only the media path, so the worker is set beforehand, anew for each
    // case, while its script still exists.
    stills::set_poster_worker(worker.worker());
    EXPECT_EQ(stills::media_poster_isolated("/media/a.mkv"), c.expected);
  }
}

}  // namespace
}  // namespace ovidra::coreovra
