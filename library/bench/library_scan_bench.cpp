// Library scan benchmarks.
//
//   BM_LocalScan        a local tree of 5,000 videos in 600 folders, each with a subtitle and an
//                       NFO, every tenth with a poster: entries/s and bytes written per scan
//                       (the process's write() bytes: the library files only)
//   BM_CloudScan        a fake-cloud tree of 20,000 videos in 2,000 folders over the real client
//                       and loopback TLS (request gaps on a manual clock): entries/s, checkpoint
//                       bytes and library file bytes per scan
//   BM_CloudCheckpoint  the cloud walk alone over a tree in memory, at 2,000 and 20,000 files:
//                       checkpoint bytes per walk (they must grow with the tree, not its square)
//   BM_Snapshot         get_library_snapshot over the 25,000 entries of both scans
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>

#include "cloud/credential_store.h"
#include "library/scan/cloud_walk.h"
#include "library/scan/source_scan.h"
#include "library/tests/scripted_lister.h"
#include "platform/keychain/memory_secret_store.h"
#include "testing/fake_cloud/fake_cloud.h"
#include "testing/support/temp_folder.h"
#include "testing/support/test_files.h"

namespace ovidra::library {
namespace {

namespace fs = std::filesystem;

// 5000 videos do not divide evenly into 600 folders: 5000 = 8 * 600 + 200, so the first 200
// folders hold nine videos and the others eight.
constexpr int kLocalFolders = 600;
constexpr int kLocalVideos = 5000;
constexpr std::size_t kCloudFolders = 2000;
constexpr std::size_t kFilesPerCloudFolder = 10;

// Bytes this process has handed to write() and its kin so far.
std::uint64_t written_bytes() {
  // Each line of this Linux file is a key with its colon and a number, which is why the key is
  // compared with the colon included. Where the file is absent both readings are 0, and so is the
  // counter made from them.
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "wchar:") return value;
  }
  return 0;
}

// The error_code overload keeps a missing file from throwing, so it counts as 0 bytes.
std::uint64_t file_size_or_zero(const fs::path& path) {
  std::error_code failure;
  const auto size = fs::file_size(path, failure);
  return failure ? 0 : size;
}

// One temporary folder holds the media tree and, beside it, a data folder for each library the
// benchmarks use. The constructor writes the tree once. The locations carry the address of the
// secrets member, so this object must stay where it is and outlive the stores opened on it.
struct Bench {
  ovidra::testing::TempFolder folder{"library-bench"};
  keychain::MemorySecretStore secrets;
  ScanSet scans = std::make_shared<runtime::Poisonable<std::set<std::string>>>();

  fs::path media() const { return folder.path() / "media"; }
  StoreLocation location(const char* name) { return {folder.path() / name, &secrets}; }

  Bench() {
    for (int video = 0; video < kLocalVideos; ++video) {
      // Video 1234 gives season 1234 % 600 = 34 and show 34 / 20 = 1, so it lies in "Show 1/Season
      // 34" as Show.S34E1234. The episode part is the running number, which keeps the file names
      // unique.
      const int season = video % kLocalFolders;
      const fs::path file = media() / ("Show " + std::to_string(season / 20)) / ("Season " + std::to_string(season)) /
                            ("Show.S" + std::to_string(season) + "E" + std::to_string(video) + ".1080p.x264.mkv");
      ovidra::testing::write_test_file(file, "v");
      // replace_extension swaps only the last part, .mkv, so the side files keep the video's full
      // stem up to .x264. It changes a copy, since file is needed again below.
      ovidra::testing::write_test_file(fs::path(file).replace_extension(".zh.srt"), "s");
      ovidra::testing::write_test_file(fs::path(file).replace_extension(".nfo"),
                                       "<episodedetails><title>第 " + std::to_string(video) +
                                           " 集</title><year>2020</year><rating>7.5</rating></episodedetails>");
      if (video % 10 == 0) ovidra::testing::write_test_file(fs::path(file).replace_extension(".jpg"), "p");
    }
  }
};

// Built on first use and shared by the benchmarks, which lets BM_Snapshot read the libraries that
// the two scans left behind.
Bench& bench() {
  static Bench shared;
  return shared;
}

// Times the scan alone; clearing the library and adding the source happen while the timer is
// paused. The library of the last iteration stays on disk because BM_Snapshot needs it.
void BM_LocalScan(benchmark::State& state) {
  Bench& b = bench();
  std::uint64_t bytes = 0;
  std::size_t entries = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Every iteration starts without a library, so no scan can build on the results of the one
    // before.
    fs::remove_all(b.location("local").data_folder);
    (void)add_local_library_source(b.location("local"), b.media().string());
    // The id holds the canonical path, which differs from media() when the temporary folder is
    // reached through a symbolic link.
    const std::string id = "local:" + fs::canonical(b.media()).string();
    // Read after the source was added, so the bytes written for that are not charged to the scan.
    const std::uint64_t before = written_bytes();
    state.ResumeTiming();
    auto scanned = scan_library_source_inner({b.location("local"), b.scans, nullptr, nullptr}, id, false);
    state.PauseTiming();
    bytes += written_bytes() - before;
    // A failed scan adds no entries but its time still counts, so it shows as a lower rate.
    if (auto* snapshot = std::get_if<LibrarySnapshot>(&scanned)) entries += snapshot->entries.size();
    state.ResumeTiming();
  }
  // kIsRate divides the total by the measured time, and kAvgIterations below divides by the number
  // of iterations.
  state.counters["entries_per_s"] = benchmark::Counter(static_cast<double>(entries), benchmark::Counter::kIsRate);
  state.counters["bytes_written_per_scan"] =
      benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
}
// Real time includes waiting for the disk, which CPU time would leave out of the rate.
BENCHMARK(BM_LocalScan)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The fake service with the tree and a signed-in client state over it.
struct CloudBench {
  ovidra::testing::FakeCloud fake{std::chrono::seconds(1800)};
  runtime::ManualClock clock;
  // Must be declared after the clock it is built on, since members are initialised in declaration
  // order.
  runtime::ManualSleeper sleeper{clock};
  std::shared_ptr<keychain::MemorySecretStore> secrets = std::make_shared<keychain::MemorySecretStore>();

  CloudBench() {
    ::setenv("OVIDRA_OPEN_APP_ID", "100195123", 1);
    // The fake service issues the same token pair that is stored for the client below, so the
    // client starts out signed in. The stored expiry lies 86400 s, one day, ahead of the manual
    // clock.
    fake.issue_tokens("bench-access", "bench-refresh");
    (void)cloud115::store_persisted_token(
        *secrets, {"bench-access", "bench-refresh", runtime::unix_seconds(clock).value_or(0) + 86400});
    std::vector<std::string> ids = {"top"};
    for (std::size_t i = 1; i < kCloudFolders; ++i) ids.push_back("d" + std::to_string(i));
    std::size_t file_id = 0;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      std::vector<json::Value> items;
      // Folder i has the folders 10i + 1 to 10i + 10 as children: 0 has 1 to 10, and 1 has 11 to
      // 20. Folder 199 is the last with children and gets 1991 to 1999, as the list ends there.
      // Each folder except the top one thus has exactly one parent.
      for (std::size_t child = i * 10 + 1; child <= i * 10 + 10 && child < ids.size(); ++child) {
        items.push_back({{"cid", ids[child]}, {"fc", "0"}, {"fn", "目录 " + std::to_string(child)}, {"pid", ids[i]}});
      }
      // file_id runs on across the folders, so ids and names stay unique from f0 to f19999.
      for (std::size_t f = 0; f < kFilesPerCloudFolder; ++f, ++file_id) {
        const std::string id = "f" + std::to_string(file_id);
        items.push_back({{"fid", id},
                         {"fc", "1"},
                         {"fn", "Film.Name." + std::to_string(file_id) + ".2019.2160p.HDR.mkv"},
                         {"fs", 1000000},
                         {"pc", "pc-" + id},
                         {"pid", ids[i]}});
      }
      fake.set_folder(ids[i], std::move(items));
    }
  }

  // A fresh client each time, so that no listing comes from the cache.
  std::unique_ptr<cloud115::Cloud115State> client(const fs::path& data_folder) {
    // The clock and the sleeper are passed by address, so this object must outlive the client.
    cloud115::CloudSettings settings;
    settings.endpoints = fake.endpoints();
    settings.secrets = secrets;
    settings.data_folder = data_folder;
    settings.clock = &clock;
    settings.sleeper = &sleeper;
    return std::make_unique<cloud115::Cloud115State>(std::move(settings));
  }
};

// Scans the fake service's tree with building, registration and client creation left out of the
// time. Library bytes are worked out from the file sizes after the scan, and checkpoint bytes come
// from a separate walk after the loop, which is not timed. The library is left on disk for
// BM_Snapshot.
void BM_CloudScan(benchmark::State& state) {
  Bench& b = bench();
  CloudBench cloud;
  std::size_t entries = 0;
  std::uint64_t library_bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(b.location("cloud").data_folder);
    (void)add_cloud_library_source(b.location("cloud"), std::string("top"), "云端");
    auto client = cloud.client(b.location("cloud").data_folder);
    ClientCloudLister lister(*client);
    state.ResumeTiming();
    auto scanned = scan_library_source_inner({b.location("cloud"), b.scans, nullptr, &lister}, "cloud115:top", false);
    state.PauseTiming();
    if (auto* snapshot = std::get_if<LibrarySnapshot>(&scanned)) entries += snapshot->entries.size();
    // library.json once, library-sources.json twice ("running", then "ready").
    library_bytes += file_size_or_zero(b.location("cloud").data_folder / kEntriesFile) +
                     2 * file_size_or_zero(b.location("cloud").data_folder / kSourcesFile);
    state.ResumeTiming();
  }
  state.counters["entries_per_s"] = benchmark::Counter(static_cast<double>(entries), benchmark::Counter::kIsRate);
  state.counters["library_bytes_per_scan"] =
      benchmark::Counter(static_cast<double>(library_bytes), benchmark::Counter::kAvgIterations);
  // The walk's own checkpoint bytes, measured over the same tree without the network.
  testing::ScriptedLister tree;
  tree.build_tree(kCloudFolders, kFilesPerCloudFolder);
  LibrarySource source;
  source.id = "cloud115:top";
  source.root = source.name = "云端";
  source.root_id = "top";
  source.source_type = std::string(kSourceCloud);
  auto walked = scan_cloud_source(tree, nullptr, b.folder.path() / "walk", source);
  // The figure comes from a single walk, so it needs no averaging. If the walk fails, the counter
  // is left out.
  if (auto* result = std::get_if<CloudWalkResult>(&walked)) {
    state.counters["checkpoint_bytes_per_scan"] = static_cast<double>(result->checkpoint_bytes);
  }
  (void)clear_cloud_scan_checkpoint(b.folder.path() / "walk", source.id);
}
BENCHMARK(BM_CloudScan)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_CloudCheckpoint(benchmark::State& state) {
  Bench& b = bench();
  // The argument counts folders: with ten files in each, 200 and 2000 stand for 2,000 and 20,000
  // files. Between the two, linear growth means about ten times the checkpoint bytes, and
  // quadratic growth about a hundred times.
  const auto folders = static_cast<std::size_t>(state.range(0));
  testing::ScriptedLister tree;
  tree.build_tree(folders, kFilesPerCloudFolder);
  LibrarySource source;
  source.id = "cloud115:top";
  source.root = source.name = "云端";
  source.root_id = "top";
  source.source_type = std::string(kSourceCloud);
  std::uint64_t bytes = 0;
  std::uint64_t final_size = 0;
  for (auto _ : state) {
    auto walked = scan_cloud_source(tree, nullptr, b.folder.path() / "checkpoint", source);
    if (auto* result = std::get_if<CloudWalkResult>(&walked)) bytes += result->checkpoint_bytes;
    state.PauseTiming();
    // The size must be read before the next statement clears the checkpoint. Clearing it keeps a
    // later walk from finding this one's progress.
    final_size = file_size_or_zero(cloud_scan_checkpoint_path(b.folder.path() / "checkpoint", source.id));
    (void)clear_cloud_scan_checkpoint(b.folder.path() / "checkpoint", source.id);
    state.ResumeTiming();
  }
  state.counters["files"] = static_cast<double>(folders * kFilesPerCloudFolder);
  state.counters["checkpoint_bytes_per_walk"] =
      benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
  state.counters["last_base_bytes"] = static_cast<double>(final_size);
}
BENCHMARK(BM_CloudCheckpoint)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Depends on the order of registration: both scans must have run in this process and left their
// libraries. The benchmark library may call this function several times while it looks for an
// iteration count, so the preparation rebuilds the combined library each time and leaves the two
// source libraries untouched.
void BM_Snapshot(benchmark::State& state) {
  Bench& b = bench();
  // Both results in one library: the local scan's files beside the cloud scan's.
  const fs::path data = b.location("both").data_folder;
  fs::remove_all(data);
  fs::create_directories(data);
  {
    LibraryStore local(b.location("local"));
    LibraryStore cloud(b.location("cloud"));
    auto local_entries = local.read_entries();
    auto cloud_entries = cloud.read_entries();
    auto local_sources = local.read_sources();
    auto cloud_sources = cloud.read_sources();
    if (!std::holds_alternative<std::vector<LibraryEntry>>(local_entries) ||
        !std::holds_alternative<std::vector<LibraryEntry>>(cloud_entries)) {
      // Happens when a filter picks this benchmark alone. The return is needed, as SkipWithError
      // does not leave the function.
      state.SkipWithError("run BM_LocalScan and BM_CloudScan first");
      return;
    }
    auto entries = std::get<0>(std::move(local_entries));
    for (LibraryEntry& entry : std::get<0>(cloud_entries)) entries.push_back(std::move(entry));
    // The cloud entries were appended behind the local ones, so the joined list has to be put in
    // order again before it is written.
    sort_in_library_order(entries);
    auto sources = std::get<0>(std::move(local_sources));
    for (LibrarySource& source : std::get<0>(cloud_sources)) sources.push_back(std::move(source));
    LibraryStore both(b.location("both"));
    (void)both.write_sources(sources);
    (void)both.write_entries(entries);
  }
  std::size_t entries = 0;
  for (auto _ : state) {
    // A new store each time, so that no iteration can use anything an earlier store object kept in
    // memory.
    LibraryStore store(b.location("both"));
    auto snapshot = store.snapshot();
    // Keeps the count of the last snapshot, not a sum; with both scans complete it is 5,000 +
    // 20,000 = 25,000.
    if (auto* read = std::get_if<LibrarySnapshot>(&snapshot)) entries = read->entries.size();
  }
  state.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_Snapshot)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace ovidra::library

// Defines main, so it has to stand outside the namespaces.
BENCHMARK_MAIN();
