// Reading one 1,150-entry listing page: the client's path (strict reader, then the entry reader
// with its key fallbacks) against a plain nlohmann::json::parse of the same bytes with direct
// field reads. Items per second are reported as "items_per_second".
#include <benchmark/benchmark.h>

#include "cloud/file_item.h"
#include "cloud/response_checks.h"
#include "common/json/writer.h"

namespace {

using ovidra::json::Value;

// Builds the page both benchmarks read: every tenth entry is a folder, so 115 of the 1,150. The
// names mix Chinese and ASCII text, which makes the readers handle multi-byte UTF-8 as well.
std::string listing_page() {
  Value data = Value::array();
  for (int i = 0; i < 1150; ++i) {
    const bool folder = i % 10 == 0;
    Value entry{{"fid", std::to_string(3000000000000 + i)},
                {"cid", "2876543210"},
                {"pid", "2876543210"},
                {"fc", folder ? "0" : "1"},
                {"n", "第" + std::to_string(i) + "集 Some.Show.S01E" + std::to_string(i) + ".1080p.WEB-DL.mkv"},
                {"s", 1234567890 + i},
                {"t", "2024-05-01 12:00"},
                {"te", "1714536000"},
                {"pc", "abcdef" + std::to_string(i)},
                {"sha", "0123456789ABCDEF0123456789ABCDEF01234567"},
                {"m", 0},
                {"ico", "mkv"},
                {"play_long", 2700},
                {"u", "https://thumb.115.com/" + std::to_string(i) + ".jpg"}};
    // A folder is identified by its cid, so each gets its own: entry 10 becomes "5010". Files keep
    // the shared cid of the folder they lie in.
    if (folder) entry["cid"] = std::to_string(5000 + i);
    data.push_back(entry);
  }
  return ovidra::json::write_compact(Value{{"state", true}, {"count", 1150}, {"data", data}});
}

// Built on the first call and kept, so both benchmarks read the same bytes.
const std::string& page() {
  static const std::string text = listing_page();
  return text;
}

void ClientListingRead(benchmark::State& state) {
  std::size_t items = 0;
  for (auto _ : state) {
    const std::optional<Value> body = ovidra::cloud115::parse_body(page());
    // The body is dereferenced unchecked because listing_page wrote the JSON itself.
    const ovidra::cloud115::ParsedPage parsed = ovidra::cloud115::parse_file_items(*body);
    items += parsed.items.size();
    benchmark::DoNotOptimize(parsed.items.data());
  }
  // Takes the total over all iterations, from which the library works out the rate.
  state.SetItemsProcessed(static_cast<std::int64_t>(items));
}

// The baseline picks the id by "fc" and reads the other fields with one key each, with no fallback
// keys. DoNotOptimize keeps the compiler from dropping reads whose results go unused.
void PlainParseAndFieldReads(benchmark::State& state) {
  std::size_t items = 0;
  for (auto _ : state) {
    const nlohmann::json body = nlohmann::json::parse(page());
    std::vector<std::string> names;
    // Reserving up front keeps regrowth of the vector out of the measured time.
    names.reserve(1150);
    for (const nlohmann::json& entry : body["data"]) {
      const std::string id = entry.value("fc", "1") == "0" ? entry.value("cid", "") : entry.value("fid", "");
      names.push_back(id + entry.value("n", ""));
      benchmark::DoNotOptimize(entry.value("s", std::uint64_t{0}));
      benchmark::DoNotOptimize(entry.value("pc", std::string()));
      benchmark::DoNotOptimize(entry.value("pid", std::string()));
      benchmark::DoNotOptimize(entry.value("u", std::string()));
      benchmark::DoNotOptimize(entry.value("m", 0));
    }
    items += names.size();
    benchmark::DoNotOptimize(names.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(items));
}

// The iteration count is fixed and equal for both, so each handles the same 1,000 pages; for the
// baseline that is 1,150,000 entries.
BENCHMARK(ClientListingRead)->Iterations(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainParseAndFieldReads)->Iterations(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
