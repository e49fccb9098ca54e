// The strict reader against nlohmann's own DOM parse of the same ~10 MB document.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>

#include "common/json/strict_reader.h"
#include "common/json/writer.h"

namespace ovidra::json {
namespace {

constexpr std::size_t kTargetBytes = 10 * 1024 * 1024;

// Adds one word for every two scalars asked for. One of the words has three characters, so the
// text can run longer: 4 gives two words of 4 to 6 characters in all.
std::string chinese_text(std::mt19937_64& random, int scalars) {
  static const char* const kWords[] = {"流浪", "地球", "电影", "第二季", "导演",
                                       "主演", "故事", "城市", "夜晚",   "音乐"};
  std::string text;
  for (int i = 0; i < scalars; i += 2) text += kWords[random() % 10];
  return text;
}

// A library-like record: ids, counts, ratings, Chinese titles and overviews, nested cast lists.
Value entry(std::mt19937_64& random, std::uint64_t index) {
  Value cast = Value::array();
  for (int i = 0; i < 4; ++i) {
    // The quotes around the role number force escapes in the written text, so parsing has to undo
    // them.
    cast.push_back({{"name", chinese_text(random, 4)},
                    {"character", "Role \"" + std::to_string(random() % 1000) + "\""},
                    {"order", i},
                    {"popularity", static_cast<double>(random() % 100000) / 97.0}});
  }
  // The id lies above the signed 64-bit maximum and has to be read as unsigned. Braced lists are
  // evaluated left to right, so the random draws keep their order and the records stay
  // reproducible.
  return {{"id", 0xF000000000000000ull + index},
          {"tmdbId", static_cast<std::int64_t>(random() % 2000000)},
          {"title", chinese_text(random, 6)},
          {"originalTitle", "The Wandering Earth " + std::to_string(index)},
          {"overview", chinese_text(random, 60) + "\n\t“引号”"},
          {"year", 1990 + static_cast<int>(random() % 35)},
          {"rating", static_cast<double>(random() % 100) / 10.0},
          {"voteAverage", static_cast<double>(random()) / 1e15},
          {"genres", Value::array({"剧情", "科幻", "action"})},
          {"episodes", Value::array({1, 2, 3, 4, 5, 6, 7, 8})},
          {"cast", cast},
          {"watched", random() % 2 == 0},
          {"poster", random() % 3 == 0 ? Value(nullptr) : Value("/posters/" + std::to_string(index) + ".jpg")}};
}

struct Documents {
  std::string compact;
  std::string pretty;
};

Documents make_documents() {
  // The fixed seed gives every run the same records.
  std::mt19937_64 random(7);
  Value list = Value::array();
  // Sizes are counted in compact form, with one byte more per record for the comma. The loop ends
  // once the target is reached, so the last record may overshoot it, and the pretty text is larger
  // still.
  for (std::size_t bytes = 0; bytes < kTargetBytes;) {
    list.push_back(entry(random, list.size()));
    bytes += write_compact(list.back()).size() + 1;
  }
  return {write_compact(list), write_pretty(list)};
}

const std::string& document(bool pretty) {
  // Built on the first call and shared by all benchmarks. They call this before their timed loops,
  // so building is not measured.
  static const Documents documents = make_documents();
  return pretty ? documents.pretty : documents.compact;
}

void BM_ParseStrict(benchmark::State& state) {
  const std::string& text = document(state.range(0) != 0);
  for (auto _ : state) {
    // The value dies at the end of each iteration, so freeing the tree is part of the measured
    // time, as in the other parse benchmarks.
    auto value = parse_strict(text);
    // A refused document would otherwise pass for a very fast parse.
    if (!value) state.SkipWithError("refused");
    benchmark::DoNotOptimize(value);
  }
  // Reports throughput over the text's own size; the pretty text has more bytes for the same
  // records, so compare times as well.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The default nlohmann object is a sorted map, so this time includes ordering the keys.
void BM_NlohmannParse(benchmark::State& state) {
  const std::string& text = document(state.range(0) != 0);
  for (auto _ : state) {
    auto value = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// ordered_json keeps members in insertion order instead of sorting them.
void BM_NlohmannOrderedParse(benchmark::State& state) {
  const std::string& text = document(state.range(0) != 0);
  for (auto _ : state) {
    auto value = nlohmann::ordered_json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_WriteCompact(benchmark::State& state) {
  // Parsed once outside the loop, so only writing is timed; the dereference needs the parse to
  // succeed.
  const Value value = *parse_strict(document(false));
  for (auto _ : state) benchmark::DoNotOptimize(write_compact(value));
}

void BM_WritePretty(benchmark::State& state) {
  // Starts from the compact document as well, so both writers are measured on equal values.
  const Value value = *parse_strict(document(false));
  for (auto _ : state) benchmark::DoNotOptimize(write_pretty(value));
}

// Argument: 0 for the compact document, 1 for the same records pretty-printed.
BENCHMARK(BM_ParseStrict)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannParse)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannOrderedParse)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteCompact)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WritePretty)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ovidra::json

BENCHMARK_MAIN();
