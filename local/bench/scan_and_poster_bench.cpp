// The source scan against `find TREE -type f` on one generated tree of 10,000 media files in 500
// folders, the scan command with its reply, loading the resulting catalog, and poster extraction against the ffmpeg CLI taking one
// frame per clip of 100 generated clips; also the catalog's two texts alone. Trees and clips are made once per run in a temporary
// folder, which is removed at exit.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/runtime/clock.h"
#include "local/catalog/catalog_store.h"
#include "local/scan/source_scan.h"
#include "platform/stills/media_stills.h"

namespace {

namespace fs = std::filesystem;
using namespace ovidra;

// The scan functions require an emitter; these empty bodies keep event delivery out of the
// timings.
class SilentEvents final : public events::EventEmitter {
 public:
  void emit_all(std::string_view, const json::Value&) override {}
  void emit_to(std::string_view, std::string_view, const json::Value&) override {}
};

// Shared by every benchmark below, so running even a scan benchmark alone builds the clips too and
// needs ffmpeg with libx264.
struct Workspace {
  fs::path root;
  fs::path tree;
  fs::path clips;
  fs::path data;

  Workspace() {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/ovidra-local-bench-XXXXXX";
    root = mkdtemp(pattern);
    tree = root / "tree";
    clips = root / "clips";
    data = root / "data";
    for (int folder = 0; folder < 500; ++folder) {
      const fs::path dir = tree / ("folder-" + std::to_string(folder));
      fs::create_directories(dir);
      for (int file = 0; file < 20; ++file) {
        // file % 4 is 0 for 0, 4, 8, 12 and 16, so each folder gets 5 .flac and 15 .mkv files:
        // 2,500 and 7,500 in the tree. Each holds one byte, so they serve the walk and not
        // decoding.
        std::ofstream(dir / ("Episode " + std::to_string(file) + (file % 4 ? ".mkv" : ".flac"))) << "x";
      }
    }
    fs::create_directories(clips);
    // Two seconds at 25 frames per second make 50 frames, with a keyframe at least every 25.
    const std::string make =
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=320x180:rate=25:duration=2 "
        "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 25 " +
        (clips / "clip-0.mp4").string();
    if (std::system(make.c_str()) != 0) std::abort();
    // Only one clip is encoded; the copies give 100 distinct paths with the same content, so each
    // costs a decoder the same work.
    for (int i = 1; i < 100; ++i) fs::copy_file(clips / "clip-0.mp4", clips / ("clip-" + std::to_string(i) + ".mp4"));
  }
  ~Workspace() { fs::remove_all(root); }
};

// Built on the first call and destroyed at normal exit, which is when the folder is removed.
Workspace& workspace() {
  static Workspace instance;
  return instance;
}

local::LocalSource tree_source() {
  local::LocalSource source;
  source.id = "local-source:bench";
  source.root = workspace().tree.string();
  return source;
}

void BM_ScanTree(benchmark::State& state) {
  SilentEvents events;
  // Taken before the loop, so building the workspace is not timed here.
  const local::LocalSource source = tree_source();
  for (auto _ : state) {
    auto found = local::scan_source(events, source, runtime::system_clock());
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_ScanTree)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FindTree(benchmark::State& state) {
  // std::system starts a shell that runs find, so the time includes starting both.
  const std::string command = "find " + workspace().tree.string() + " -type f > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("find failed");
  }
}
// Real time is needed because the work happens in a child process, which the library's default CPU
// time of this process would leave out.
BENCHMARK(BM_FindTree)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadCatalog(benchmark::State& state) {
  SilentEvents events;
  // The scan and the write are setup and run once; the loop times read_entries alone.
  auto found = local::scan_source(events, tree_source(), runtime::system_clock());
  fs::create_directories(workspace().data);
  local::write_entries(workspace().data, std::get<0>(found));
  for (auto _ : state) {
    auto entries = local::read_entries(workspace().data);
    benchmark::DoNotOptimize(entries);
  }
}
BENCHMARK(BM_LoadCatalog)->Unit(benchmark::kMillisecond)->UseRealTime();

// The two texts the command writes from the 10,000 entries: the stored list and the reply.
void BM_WriteCatalogTexts(benchmark::State& state) {
  SilentEvents events;
  local::LocalCatalog catalog{{tree_source()},
                              std::get<0>(local::scan_source(events, tree_source(), runtime::system_clock()))};
  // The scan is done by now, so the time is that of both serialisations together, with no file
  // access.
  for (auto _ : state) {
    std::string stored = local::to_text(catalog.entries, json::Layout::kPretty);
    std::string reply = local::to_text(catalog, json::Layout::kCompact);
    benchmark::DoNotOptimize(stored);
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_WriteCatalogTexts)->Unit(benchmark::kMillisecond)->UseRealTime();

// The command as the page calls it: walk, write the catalog, answer it as the reply's JSON text.
void BM_ScanLocalSourceCommand(benchmark::State& state) {
  SilentEvents events;
  // A folder of its own, so the command's writes leave alone the catalog that BM_LoadCatalog
  // reads.
  const fs::path data = workspace().root / "command-data";
  fs::create_directories(data);
  // The command receives only an id, so the source and its root have to be stored before the first
  // call.
  local::write_sources(data, {tree_source()});
  for (auto _ : state) {
    auto catalog = local::scan_local_source(data, events, tree_source().id, runtime::system_clock());
    if (std::holds_alternative<CommandError>(catalog)) state.SkipWithError("scan failed");
    std::string reply = local::to_text(std::get<local::LocalCatalog>(catalog), json::Layout::kCompact);
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_ScanLocalSourceCommand)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PostersOf100Clips(benchmark::State& state) {
  for (auto _ : state) {
    for (int i = 0; i < 100; ++i) {
      // Calls the extractor directly, so the poster files that local_media_poster_path keeps play
      // no part.
      auto url = stills::media_poster_data_url((workspace().clips / ("clip-" + std::to_string(i) + ".mp4")).string());
      if (!url) state.SkipWithError("no poster");
    }
  }
  // kIsRate divides by the elapsed time: 3 iterations make 300 posters, and 6 seconds would report
  // 50 per second. The 100 has to follow the loop's limit.
  state.counters["posters_per_second"] =
      benchmark::Counter(100.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PostersOf100Clips)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_FfmpegCliFramesOf100Clips(benchmark::State& state) {
  for (auto _ : state) {
    for (int i = 0; i < 100; ++i) {
      const fs::path clip = workspace().clips / ("clip-" + std::to_string(i) + ".mp4");
      // -ss before -i seeks in the input; 0.08 s at 25 frames per second is the third frame. -y
      // lets each run overwrite the same frame.jpg.
      const std::string command = "ffmpeg -nostdin -loglevel error -y -ss 0.08 -i " + clip.string() + " -frames:v 1 " +
                                  (workspace().root / "frame.jpg").string();
      if (std::system(command.c_str()) != 0) state.SkipWithError("ffmpeg failed");
    }
  }
  state.counters["frames_per_second"] =
      benchmark::Counter(100.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// A single iteration already starts 100 ffmpeg processes, so the count is fixed instead of left to
// the library.
BENCHMARK(BM_FfmpegCliFramesOf100Clips)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
