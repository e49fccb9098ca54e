// Scraping 500 local entries against the TMDB fake answering every request after 30 ms.
//
// Reports entries per minute, requests per entry, and the smallest gap between the arrivals of two
// consecutive requests: a run keeps one request in flight, so no gap may be shorter than the fake's
// latency.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "library/scan/source_scan.h"
#include "library/scrape/scrape.h"
#include "library/tmdb/tests/fake_tmdb_access.h"
#include "platform/keychain/memory_secret_store.h"
#include "testing/support/temp_folder.h"
#include "testing/support/test_files.h"

namespace ovidra::library {
namespace {

constexpr int kEntries = 500;
constexpr auto kLatency = std::chrono::milliseconds(30);

// Counts in letters like spreadsheet columns: 0 gives "a", 25 "z", 26 "aa". The "- 1" makes this
// work, as there is no zero digit. For the last index, 499 % 26 = 5 gives "f", then 499 / 26 - 1 =
// 18 gives "s", so the name is "Film sf". Each index has a distinct name.
std::string film_name(int index) {
  std::string letters;
  for (int n = index; n >= 0; n = n / 26 - 1) letters.insert(letters.begin(), static_cast<char>('a' + n % 26));
  return "Film " + letters;
}

void ScrapeFiveHundredEntries(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    testing::TempFolder root("library-scrape-bench");
    keychain::MemorySecretStore secrets;
    testing::FakeTmdb::Options options;
    options.latency = kLatency;
    options.lifetime = std::chrono::seconds(600);
    testing::FakeTmdb fake(options);
    const auto media = root.path() / "Films";
    for (int i = 0; i < kEntries; ++i) {
      const std::string name = film_name(i);
      std::string file = name;
      // Produces release-style names such as "Film.sf.2019.mkv", while the fake is given the
      // spaced title.
      std::replace(file.begin(), file.end(), ' ', '.');
      testing::write_test_file(media / (file + ".2019.mkv"), "x");
      add_fake_film(fake, 1000 + i, name, name);
    }
    const StoreLocation store{root.path() / "data", &secrets};
    (void)LibraryStore(store).write_settings(fake_v3_settings());
    (void)add_local_library_source(store, media.string());
    // Built by hand, so it has to equal the id the store gave the folder just added.
    const std::string source = "local:" + media.string();
    auto scans = std::make_shared<runtime::Poisonable<std::set<std::string>>>();
    (void)scan_library_source_inner({store, scans, nullptr}, source, false);
    const ScrapeContext context{store, fake_tmdb_access(fake, root.path() / "data"), {}, scans, nullptr};
    state.ResumeTiming();

    // A separate clock around the scrape alone supplies the seconds for the rate counter.
    const auto started = std::chrono::steady_clock::now();
    const auto outcome = scrape_library_source(context, source);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    state.PauseTiming();
    if (!std::holds_alternative<LibrarySnapshot>(outcome)) state.SkipWithError("scrape failed");
    auto requests = fake.requests();
    // Gaps are taken between neighbours, so the requests must be in arrival order first.
    std::sort(requests.begin(), requests.end(), [](const auto& a, const auto& b) { return a.arrived < b.arrived; });
    // Stays at 1e9 when fewer than two requests arrived.
    double min_gap_ms = 1e9;
    for (std::size_t i = 1; i < requests.size(); ++i) {
      min_gap_ms = std::min(
          min_gap_ms, std::chrono::duration<double, std::milli>(requests[i].arrived - requests[i - 1].arrived).count());
    }
    // For example, 500 entries in 30 seconds give 1000 per minute.
    state.counters["entries_per_min"] = kEntries / seconds * 60.0;
    state.counters["requests_per_entry"] = static_cast<double>(requests.size()) / kEntries;
    state.counters["min_request_gap_ms"] = min_gap_ms;
    state.ResumeTiming();
  }
}
// The counters are assigned, not summed, so they describe a single run. Wall time is used because
// CPU time would leave out the waiting for answers.
BENCHMARK(ScrapeFiveHundredEntries)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace ovidra::library

BENCHMARK_MAIN();
