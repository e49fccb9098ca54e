// Cost of finding a command by name: a known name of each length class, and unknown names that
// fail at the length test or after the search.
#include <benchmark/benchmark.h>

#include <string_view>

#include "common/command/command_table.h"

namespace {

void lookup(benchmark::State& state, std::string_view name) {
  for (auto _ : state) benchmark::DoNotOptimize(ovidra::command::find_command(name));
}

BENCHMARK_CAPTURE(lookup, short_known, std::string_view("greet"));
BENCHMARK_CAPTURE(lookup, long_known, std::string_view("music_track_cover_candidates_by_name"));
BENCHMARK_CAPTURE(lookup, unknown_length, std::string_view("abcdefghijk"));
BENCHMARK_CAPTURE(lookup, unknown_same_length, std::string_view("music_track_cover_candidates_by_nama"));

}  // namespace

BENCHMARK_MAIN();
