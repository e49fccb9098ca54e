// The music library's local scan and track search.
//
// BM_ScanTaggedTree scans a tree of 5,000 tagged audio files (copies of the generated MP3, FLAC
// and M4A files in 50 folders) into a fresh index; BM_FfprobePerFile runs one
// `ffprobe -show_format` per file over every tenth of the same files, the cost a scan would have
// with one probe process per file. Both report files per second in wall-clock time (goal: the scan
// at least 5x faster). BM_Search and BM_FirstPage answer music_list_tracks over a 50,000-track
// index (goal: under 50 ms each); BM_ListingAfterChange is the first answer after the index was
// rewritten, which reads and prepares the whole index once.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <vector>

#include "music/library_commands.h"
#include "music/scan.h"
#include "testing/paths/build_paths.h"
#include "testing/support/recording_emitter.h"
#include "testing/support/temp_folder.h"

extern char** environ;

namespace ovidra::music {
namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 5000;
constexpr int kFolders = 50;
constexpr std::size_t kIndexTracks = 50'000;

struct TaggedTree {
  ovidra::testing::TempFolder root{"music-bench-tree"};
  std::vector<fs::path> files;

  TaggedTree() {
    const fs::path sources[] = {fs::path(ovidra::testing::build_path(OVIDRA_MUSIC_AUDIO_DIR)) / "tagged.mp3",
                                fs::path(ovidra::testing::build_path(OVIDRA_MUSIC_AUDIO_DIR)) / "tagged.flac",
                                fs::path(ovidra::testing::build_path(OVIDRA_MUSIC_AUDIO_DIR)) / "tagged.m4a"};
    for (int i = 0; i < kFiles; ++i) {
      const fs::path& source = sources[i % 3];
      const fs::path folder = root.path() / ("专辑 " + std::to_string(i % kFolders));
      fs::create_directories(folder);
      files.push_back(folder / ("曲目 " + std::to_string(i) + source.extension().string()));
      fs::copy_file(source, files.back());
    }
  }
};

const TaggedTree& tagged_tree() {
  static const TaggedTree tree;
  return tree;
}

void BM_ScanTaggedTree(benchmark::State& state) {
  const auto& tree = tagged_tree();
  ovidra::testing::RecordingEmitter events;
  runtime::SharedFlag cancel;
  for (auto _ : state) {
    state.PauseTiming();
    ovidra::testing::TempFolder data{"music-bench-data"};
    add_local_folder(data.path(), tree.root.path().string(), "", runtime::system_clock());
    state.ResumeTiming();
    const auto summary = scan_library(ScanContext{data.path(), events, cancel}, std::nullopt);
    if (error_of(summary) || std::get<MusicScanSummary>(summary).added != kFiles) state.SkipWithError("scan failed");
  }
  state.counters["files/s"] = benchmark::Counter(kFiles, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ScanTaggedTree)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

bool ffprobe_format(const fs::path& file) {
  std::string program = "/usr/bin/ffprobe";
  std::string quiet = "-v", level = "quiet", show = "-show_format", path = file.string();
  char* argv[] = {program.data(), quiet.data(), level.data(), show.data(), path.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const bool spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  return spawned && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Every tenth file of the tree (a probe process per file costs the same for each of them).
void BM_FfprobePerFile(benchmark::State& state) {
  const auto& tree = tagged_tree();
  constexpr int kProbed = kFiles / 10;
  for (auto _ : state) {
    for (int i = 0; i < kProbed; ++i) {
      if (!ffprobe_format(tree.files[static_cast<std::size_t>(i) * 10])) state.SkipWithError("ffprobe failed");
    }
  }
  state.counters["files/s"] = benchmark::Counter(kProbed, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_FfprobePerFile)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

struct LargeIndex {
  ovidra::testing::TempFolder data{"music-bench-index"};

  LargeIndex() {
    std::vector<TrackRow> tracks;
    tracks.reserve(kIndexTracks);
    for (std::size_t i = 0; i < kIndexTracks; ++i) {
      const std::string n = std::to_string(i);
      tracks.push_back(TrackRow{.file_id = "local:/音乐/专辑 " + std::to_string(i / 12) + "/" + n + ".flac",
                                .name = n + " 歌手 " + std::to_string(i % 900) + " - 曲名 " + n + ".flac",
                                .title = "曲名 " + n,
                                .artist = "歌手 " + std::to_string(i % 900),
                                .album = "专辑 " + std::to_string(i / 12),
                                .format = "flac",
                                .track_no = static_cast<std::uint32_t>(i % 12 + 1),
                                .state = "tagged",
                                .size = 30'000'000,
                                .path = "/音乐/专辑 " + std::to_string(i / 12) + "/" + n + ".flac",
                                .source_type = "local"});
    }
    IndexLock lock(data.path(), IndexFile::tracks);
    write_tracks_locked(data.path(), tracks);
  }
};

const LargeIndex& large_index() {
  static const LargeIndex index;
  return index;
}

// The first listing after the index changed: reading, parsing, sorting and lower-casing it.
void BM_ListingAfterChange(benchmark::State& state) {
  const auto& index = large_index();
  const auto tracks = std::get<std::vector<TrackRow>>(read_tracks(index.data.path()));
  for (auto _ : state) {
    state.PauseTiming();
    {
      IndexLock lock(index.data.path(), IndexFile::tracks);
      write_tracks_locked(index.data.path(), tracks);
    }
    state.ResumeTiming();
    benchmark::DoNotOptimize(list_tracks(index.data.path(), 100, 0, std::nullopt));
  }
}
BENCHMARK(BM_ListingAfterChange)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Search(benchmark::State& state) {
  const auto& index = large_index();
  list_tracks(index.data.path(), 1, 0, std::nullopt);  // the listing is kept from here on
  for (auto _ : state) {
    const auto found = list_tracks(index.data.path(), 100, 0, std::string("歌手 42 "));
    if (error_of(found) || std::get<std::vector<TrackRow>>(found).empty()) state.SkipWithError("search failed");
  }
}
BENCHMARK(BM_Search)->Unit(benchmark::kMillisecond);

void BM_FirstPage(benchmark::State& state) {
  const auto& index = large_index();
  for (auto _ : state) {
    const auto page = list_tracks(index.data.path(), 100, 0, std::nullopt);
    if (error_of(page) || std::get<std::vector<TrackRow>>(page).size() != 100) state.SkipWithError("listing failed");
  }
}
BENCHMARK(BM_FirstPage)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ovidra::music

BENCHMARK_MAIN();
