// A writer killed at any moment leaves every data file whole: the old content or the new.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "common/json/strict_reader.h"
#include "local/catalog/catalog_store.h"
#include "local/state/client_state.h"
#include "testing/support/temp_folder.h"
#include "testing/support/test_files.h"

namespace ovidra::local {
namespace {

namespace fs = std::filesystem;

// Gives equal lists for equal arguments, so the expected content can be rebuilt for comparison.
// Ids depend only on the index; names, paths and the count tell one version from the other.
std::vector<LocalMediaEntry> entries_named(const std::string& name, int count) {
  std::vector<LocalMediaEntry> entries;
  for (int i = 0; i < count; ++i) {
    LocalMediaEntry entry;
    entry.id = "local-media:" + std::to_string(i);
    entry.source_id = "local-source:1";
    entry.file_name = name + std::to_string(i) + ".mkv";
    entry.path = "/media/" + entry.file_name;
    entry.relative_path = entry.file_name;
    entry.media_type = "video";
    entries.push_back(entry);
  }
  return entries;
}

// The path and updatedAt are fixed, so each upsert merges into the same entry and the history
// stays at one item. Only "version" shows which write landed.
json::Value recent_entry(const char* version) {
  return json::Value(
      {{"path", "/media/film.mkv"}, {"updatedAt", 1}, {"version", version}, {"pad", std::string(4096, 'p')}});
}

// Runs in the forked child until it is killed. It must not return, or the child would go on into
// the parent's loop and assertions. The lists differ in length, 200 against 300, so a mixture of
// the two equals neither.
[[noreturn]] void rewrite_forever(const fs::path& data) {
  const auto a = entries_named("甲", 200);
  const auto b = entries_named("乙", 300);
  for (bool flip = false;; flip = !flip) {
    write_entries(data, flip ? b : a);
    upsert_recent_history(data, recent_entry(flip ? "B" : "A"));
  }
}

TEST(CrashSafetyTest, KilledWritersLeaveOldOrNewContent) {
  ovidra::testing::TempFolder data("local-crash");
  // Both files are complete before the first fork, so a child killed before it writes anything
  // still leaves content that passes.
  ASSERT_FALSE(write_entries(data.path(), entries_named("甲", 200)));
  ASSERT_FALSE(upsert_recent_history(data.path(), recent_entry("A")));
  // The fixed seed repeats the same pauses, 0.2 to 30 ms, but where in a write the kill lands
  // still depends on scheduling.
  std::mt19937 random(20261216);
  std::uniform_int_distribution<int> pause_us(200, 30000);
  for (int round = 0; round < 50; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) rewrite_forever(data.path());
    std::this_thread::sleep_for(std::chrono::microseconds(pause_us(random)));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    // Waiting for the child to end means no writer is active during the reads below.
    ASSERT_EQ(waitpid(child, &status, 0), child);

    // Nothing is reset between rounds: the next child starts from whatever this one left behind.
    const auto entries = read_entries(data.path());
    ASSERT_TRUE(std::holds_alternative<std::vector<LocalMediaEntry>>(entries)) << "round " << round;
    const auto& list = std::get<0>(entries);
    EXPECT_TRUE(list == entries_named("甲", 200) || list == entries_named("乙", 300)) << "round " << round;

    const auto history = read_client_state(data.path(), "recent-history.json");
    ASSERT_TRUE(std::holds_alternative<json::Value>(history)) << "round " << round;
    const json::Value& items = std::get<json::Value>(history);
    ASSERT_EQ(items.size(), 1u) << "round " << round;
    const std::string version = items[0]["version"];
    EXPECT_TRUE(version == "A" || version == "B") << "round " << round;
  }
  // After one completed write of each file, no temporary from a killed child may remain, neither
  // the catalog's ".tmp." kind nor the client state's ".part".
  ASSERT_FALSE(write_entries(data.path(), entries_named("甲", 1)));
  ASSERT_FALSE(upsert_recent_history(data.path(), recent_entry("A")));
  for (const auto& entry : fs::recursive_directory_iterator(data.path())) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name.find(".tmp.") == std::string::npos && !name.ends_with(".part")) << name;
  }
}

}  // namespace
}  // namespace ovidra::local
