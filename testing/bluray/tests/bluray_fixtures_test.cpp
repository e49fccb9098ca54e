// The generated Blu-ray discs as libbluray sees them: every disc, as a folder and as an image (and the
// main disc as a UDF-only image), lists the playlists it was written with, with their durations,
// clip and chapter counts; the main disc's streams, title size and EP map; the faults of the fault
// discs. bd_list_titles (libbluray's own tool) lists the same titles.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libbluray/bluray.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testing/paths/build_paths.h"

namespace fs = std::filesystem;

// POSIX leaves this declaration to the program; posix_spawn needs it to hand the environment on to
// the child.
extern char** environ;

namespace {

const fs::path kDir = ovidra::testing::build_path(OVIDRA_BLURAY_FIXTURE_DIR);

// One expected or observed playlist. The defaulted equality lets a test compare whole vectors of
// these, so a wrong number, length or count fails the same check.
struct Title {
  uint32_t playlist;
  uint64_t ms;
  uint32_t clips;
  uint32_t chapters;
  bool operator==(const Title&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and prints readable titles when a comparison
// fails, instead of raw bytes.
void PrintTo(const Title& t, std::ostream* os) {
  *os << t.playlist << ": " << t.ms << " ms, " << t.clips << " clips, " << t.chapters << " chapters";
}

struct DiscCase {
  const char* name;
  std::vector<Title> titles;  // every playlist, ascending
};

std::vector<DiscCase> disc_cases() {
  std::vector<Title> many;
  // Playlist n lasts 10 ms longer than the one before, from 6,000 ms for 1 to 8,990 ms for 300, so
  // a title paired with the wrong number shows up in the comparison.
  for (uint32_t n = 1; n <= 300; ++n) many.push_back({n, 6000 + (n - 1) * 10, 1, 0});
  return {
      {"main", {{1, 12000, 1, 0}, {2, 32000, 8, 0}, {800, 190000, 2, 4}}},
      {"menus", {{1, 32000, 8, 0}, {2, 40000, 10, 0}, {3, 36000, 9, 0}}},
      {"loop120", {{1, 960000, 8, 0}, {2, 840000, 7, 0}}},
      {"ties", {{3, 10000, 1, 0}, {4, 8000, 1, 0}, {5, 10000, 1, 0}}},
      {"many_playlists", many},
      {"marks40", {{1, 12000, 1, 40}}},
      {"pid_switch", {{1, 20000, 2, 0}}},
      {"lang_ctrl", {{1, 12000, 1, 0}}},
      {"no_playlists", {}},
      {"audio_only", {{1, 20000, 1, 0}}},
      {"audio_first", {{1, 130000, 1, 0}, {2, 144000, 18, 0}}},
      {"clpi_long", {{1, 16000, 2, 0}}},
      {"dts_fallback", {{1, 20000, 1, 0}}},
      {"audio_dry", {{1, 120000, 1, 0}}},
      {"no_usable_first", {{1, 8000, 1, 0}, {2, 16000, 2, 0}}},
  };
}

// Owns the libbluray handle and closes it at the end of the scope. bd is null when the open fails,
// so tests assert on it before use. Copying is deleted because two owners would close the same
// handle twice.
struct Disc {
  explicit Disc(const fs::path& path) : bd(bd_open(path.c_str(), nullptr)) {}
  ~Disc() {
    if (bd) bd_close(bd);
  }
  Disc(const Disc&) = delete;
  Disc& operator=(const Disc&) = delete;
  BLURAY* bd;
};

// Owns one title description in the same way. The index counts within the list made by the latest
// bd_get_titles on this handle, so that call has to come first, and a later call with another
// filter changes what an index means.
struct TitleInfo {
  TitleInfo(BLURAY* bd, uint32_t index) : info(bd_get_title_info(bd, index, 0)) {}
  ~TitleInfo() {
    if (info) bd_free_title_info(info);
  }
  TitleInfo(const TitleInfo&) = delete;
  TitleInfo& operator=(const TitleInfo&) = delete;
  BLURAY_TITLE_INFO* info;
};

// Every playlist of the disc, ascending, durations to the millisecond.
std::vector<Title> all_titles(BLURAY* bd) {
  // The map puts the titles in ascending playlist order whatever order the library lists them in,
  // which is the order the expected tables use.
  std::map<uint32_t, Title> by_number;
  const uint32_t n = bd_get_titles(bd, TITLES_ALL, 0);
  for (uint32_t i = 0; i < n; ++i) {
    const TitleInfo t(bd, i);
    if (!t.info) continue;
    // Durations come in 90 kHz ticks, so dividing by 90 gives milliseconds: 17,100,000 ticks
    // become 190,000 ms.
    by_number[t.info->playlist] = {t.info->playlist, t.info->duration / 90, t.info->clip_count, t.info->chapter_count};
  }
  std::vector<Title> out;
  for (const auto& [number, title] : by_number) out.push_back(title);
  return out;
}

// The index of the title with playlist `number`, or -1.
int title_of_playlist(BLURAY* bd, uint32_t number) {
  // This rebuilds the handle's title list without a filter, so the returned index holds only until
  // bd_get_titles is called with other arguments.
  const uint32_t n = bd_get_titles(bd, TITLES_ALL, 0);
  for (uint32_t i = 0; i < n; ++i) {
    const TitleInfo t(bd, i);
    if (t.info && t.info->playlist == number) return static_cast<int>(i);
  }
  return -1;
}

// file_size throws when the file is missing, so the test fails there rather than comparing against
// a made-up size.
uint64_t bytes_of(const fs::path& p) { return static_cast<uint64_t>(fs::file_size(p)); }

// Standard output of bd_list_titles with `args`.
std::string list_titles(const std::vector<std::string>& args) {
  // Runs the tool as a child process with its output connected to a pipe, and collects the text
  // until the pipe closes. When the pipe can't be made or the tool can't be started, the result is
  // an empty string, which the callers' text checks then reject.
  const char* tool = OVIDRA_BD_LIST_TITLES;
  int out[2];
  if (pipe(out) != 0) return "";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // Error output is discarded, so library messages don't mix with the listing.
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> all{tool};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings held by `all`, so that vector must be complete before this loop
  // and stay unchanged until the spawn.
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, tool, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to drop its own write end before reading; while it stays open, read never
  // reports the end of the output.
  close(out[1]);
  std::string text;
  char buffer[4096];
  // Reading comes before waitpid because a child with more output than the pipe holds would block
  // on writing while the parent blocked on waiting.
  for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(got));
  close(out[0]);
  int status = 0;
  // The pid is meaningful only after a successful spawn; waiting also reaps the child.
  if (spawned == 0) waitpid(pid, &status, 0);
  return text;
}

size_t count_lines_with(const std::string& text, const std::string& needle) {
  size_t n = 0;
  // Counts occurrences, not lines: a needle found twice on one line counts twice. Advancing by one
  // character also counts overlapping matches, so "aa" occurs twice in "aaa".
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST(BlurayFixtures, EveryDiscListsItsPlaylistsAsFolderAndImage) {
  for (const DiscCase& c : disc_cases()) {
    std::vector<fs::path> forms = {kDir / c.name, kDir / (std::string(c.name) + ".iso")};
    if (std::string(c.name) == "main") forms.push_back(kDir / "main_udf.iso");
    for (const fs::path& form : forms) {
      SCOPED_TRACE(form.filename().string());
      const Disc disc(form);
      ASSERT_NE(disc.bd, nullptr);
      const BLURAY_DISC_INFO* info = bd_get_disc_info(disc.bd);
      ASSERT_NE(info, nullptr);
      EXPECT_TRUE(info->bluray_detected);
      EXPECT_EQ(all_titles(disc.bd), c.titles);
    }
  }
}

TEST(BlurayFixtures, BdListTitlesSeesTheSameTitles) {
  for (const DiscCase& c : disc_cases()) {
    SCOPED_TRACE(c.name);
    const std::string listed = list_titles({"-a", (kDir / (std::string(c.name) + ".iso")).string()});
    // The heading is expected even for no_playlists, whose count of "index:" below is 0.
    EXPECT_NE(listed.find("Main title"), std::string::npos);
    EXPECT_EQ(count_lines_with(listed, "index:"), c.titles.size());
  }
  const std::string main = list_titles({"-a", "-l", (kDir / "main_udf.iso").string()});
  // This is playlist 800 of the main disc in the tool's own format: 190,000 ms is 3 minutes 10
  // seconds, with 4 chapters and 2 clips.
  EXPECT_NE(main.find("duration: 00:03:10 chapters:   4 angles:  1 clips:   2 (playlist: 00800.mpls)"),
            std::string::npos)
      << main;
  EXPECT_NE(main.find("AUD: eng deu"), std::string::npos) << main;
  // With the default filter only the main title and the 12-s title remain (the menu loop repeats).
  EXPECT_EQ(count_lines_with(list_titles({(kDir / "main.iso").string()}), "index:"), 2u);
}

TEST(BlurayFixtures, MainTitleStreamsChaptersAndSize) {
  const Disc disc(kDir / "main.iso");
  ASSERT_NE(disc.bd, nullptr);
  // The 120-second minimum leaves out the 12 and 32-second playlists, so only the 190-second one
  // remains. The call also builds the list that the main title's index refers to.
  const uint32_t relevant = bd_get_titles(disc.bd, TITLES_RELEVANT, 120);
  ASSERT_EQ(relevant, 1u);
  const TitleInfo main(disc.bd, static_cast<uint32_t>(bd_get_main_title(disc.bd)));
  ASSERT_NE(main.info, nullptr);
  EXPECT_EQ(main.info->playlist, 800u);
  ASSERT_EQ(main.info->chapter_count, 4u);
  // Chapters start one minute apart in 90 kHz ticks, so chapter index 3 starts at 16,200,000.
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(main.info->chapters[i].start, i * 60 * 90000ull) << i;
  for (uint32_t clip = 0; clip < 2; ++clip) {
    const BLURAY_CLIP_INFO& c = main.info->clips[clip];
    // The stream counts are asserted, not just expected, because the lines after them index into
    // the stream arrays.
    ASSERT_EQ(c.video_stream_count, 1);
    EXPECT_EQ(c.video_streams[0].pid, 0x1011);
    ASSERT_EQ(c.audio_stream_count, 2);
    EXPECT_EQ(c.audio_streams[0].pid, 0x1100);
    EXPECT_EQ(c.audio_streams[0].coding_type, BLURAY_STREAM_TYPE_AUDIO_AC3);
    EXPECT_STREQ(reinterpret_cast<const char*>(c.audio_streams[0].lang), "eng");
    EXPECT_EQ(c.audio_streams[1].pid, 0x1101);
    EXPECT_EQ(c.audio_streams[1].coding_type, BLURAY_STREAM_TYPE_AUDIO_DTS);
    EXPECT_STREQ(reinterpret_cast<const char*>(c.audio_streams[1].lang), "deu");
    ASSERT_EQ(c.pg_stream_count, 1);
    EXPECT_EQ(c.pg_streams[0].pid, 0x1200);
    EXPECT_STREQ(reinterpret_cast<const char*>(c.pg_streams[0].lang), "eng");
  }
  // The size is that of the selected title, so selection comes first. It is compared with the two
  // clip files in the folder form, which ties the image to the folder.
  ASSERT_TRUE(bd_select_title(disc.bd, static_cast<uint32_t>(bd_get_main_title(disc.bd))));
  EXPECT_EQ(bd_get_title_size(disc.bd),
            bytes_of(kDir / "main/BDMV/STREAM/00001.m2ts") + bytes_of(kDir / "main/BDMV/STREAM/00002.m2ts"));
}

// Time seeks land on a keyframe at most one GOP (1 s) before the target: the EP map is in use.
TEST(BlurayFixtures, TimeSeeksLandOnEntryPoints) {
  const Disc disc(kDir / "main.iso");
  ASSERT_NE(disc.bd, nullptr);
  ASSERT_GT(bd_get_titles(disc.bd, TITLES_ALL, 0), 0u);
  ASSERT_TRUE(bd_select_playlist(disc.bd, 800));
  for (const double target : {30.0, 60.0, 142.5, 185.0}) {
    SCOPED_TRACE(target);
    ASSERT_GE(bd_seek_time(disc.bd, static_cast<uint64_t>(target * 90000)), 0);
    const double landed = static_cast<double>(bd_tell_time(disc.bd)) / 90000.0;
    // The upper bound allows 1 ms for rounding and the lower one 10 ms beyond the GOP: a seek to
    // 142.5 must land after 141.49 and no later than 142.501.
    EXPECT_LE(landed, target + 0.001);
    EXPECT_GT(landed, target - 1.01);
  }
}

// Each block opens its own disc, so seeks and title lists don't carry over. A failed ASSERT leaves
// the whole test, and the blocks after it don't run.
TEST(BlurayFixtures, FaultDiscs) {
  {
    SCOPED_TRACE("the first audio PID differs between the clips of pid_switch");
    const Disc disc(kDir / "pid_switch.iso");
    ASSERT_NE(disc.bd, nullptr);
    const TitleInfo t(disc.bd, static_cast<uint32_t>(title_of_playlist(disc.bd, 1)));
    ASSERT_NE(t.info, nullptr);
    ASSERT_EQ(t.info->clip_count, 2u);
    EXPECT_EQ(t.info->clips[0].audio_streams[0].pid, 0x1100);
    EXPECT_STREQ(reinterpret_cast<const char*>(t.info->clips[0].audio_streams[0].lang), "eng");
    EXPECT_EQ(t.info->clips[1].audio_streams[0].pid, 0x1101);
    EXPECT_STREQ(reinterpret_cast<const char*>(t.info->clips[1].audio_streams[0].lang), "deu");
    // 0x1101 has moved up to first place in the second clip, so a track chosen by position and one
    // chosen by PID differ across the join.
    EXPECT_EQ(t.info->clips[1].audio_streams[1].pid, 0x1102);
  }
  {
    SCOPED_TRACE("lang_ctrl carries a control character in its first audio language");
    const Disc disc(kDir / "lang_ctrl.iso");
    ASSERT_NE(disc.bd, nullptr);
    ASSERT_EQ(bd_get_titles(disc.bd, TITLES_ALL, 0), 1u);
    const TitleInfo t(disc.bd, 0);
    ASSERT_NE(t.info, nullptr);
    // The escape ends at "g", which is no hex digit, so the string is three characters: e, 0x01,
    // g.
    EXPECT_STREQ(reinterpret_cast<const char*>(t.info->clips[0].audio_streams[0].lang), "e\x01g");
  }
  {
    SCOPED_TRACE("clpi_long claims 2,000 packets more than its first clip's file");
    const Disc disc(kDir / "clpi_long.iso");
    ASSERT_NE(disc.bd, nullptr);
    ASSERT_EQ(bd_get_titles(disc.bd, TITLES_ALL, 0), 1u);
    ASSERT_TRUE(bd_select_playlist(disc.bd, 1));
    // A packet in an .m2ts file takes 192 bytes, so the claimed surplus is 384,000 bytes on top of
    // both real files.
    EXPECT_EQ(bd_get_title_size(disc.bd), bytes_of(kDir / "clpi_long/BDMV/STREAM/00003.m2ts") +
                                              bytes_of(kDir / "clpi_long/BDMV/STREAM/00004.m2ts") + 2000u * 192u);
    // The read stops where the first clip's file ends, before the title's end, and stays stopped
    // after a seek back to it.
    std::vector<unsigned char> buffer(6144 * 32);
    uint64_t read = 0;
    for (int got; (got = bd_read(disc.bd, buffer.data(), static_cast<int>(buffer.size()))) > 0;) read += got;
    EXPECT_EQ(read, bytes_of(kDir / "clpi_long/BDMV/STREAM/00003.m2ts"));
    // (libbluray seeks to the 6,144-byte unit that holds the position.)
    EXPECT_LE(bd_seek(disc.bd, read), static_cast<int64_t>(read));
    // Reads again from wherever the seek landed; the position must come to rest at the same byte
    // as the first time.
    while (bd_read(disc.bd, buffer.data(), static_cast<int>(buffer.size())) > 0) {}
    EXPECT_EQ(bd_tell(disc.bd), read);
  }
  {
    SCOPED_TRACE("audio_first: libbluray's main title is the audio-only playlist");
    const Disc disc(kDir / "audio_first.iso");
    ASSERT_NE(disc.bd, nullptr);
    // Both playlists pass the 120-second minimum, at 130 and 144 seconds, so length alone doesn't
    // explain why one title is left.
    ASSERT_EQ(bd_get_titles(disc.bd, TITLES_RELEVANT, 120), 1u);
    const TitleInfo t(disc.bd, static_cast<uint32_t>(bd_get_main_title(disc.bd)));
    ASSERT_NE(t.info, nullptr);
    EXPECT_EQ(t.info->playlist, 1u);
    EXPECT_EQ(t.info->clips[0].video_stream_count, 0);
  }
  {
    SCOPED_TRACE("no_usable_first: playlist 1 holds a DTS track and nothing else");
    const Disc disc(kDir / "no_usable_first.iso");
    ASSERT_NE(disc.bd, nullptr);
    const TitleInfo t(disc.bd, static_cast<uint32_t>(title_of_playlist(disc.bd, 1)));
    ASSERT_NE(t.info, nullptr);
    EXPECT_EQ(t.info->clips[0].video_stream_count, 0);
    EXPECT_EQ(t.info->clips[0].pg_stream_count, 0);
    ASSERT_EQ(t.info->clips[0].audio_stream_count, 1);
    EXPECT_EQ(t.info->clips[0].audio_streams[0].coding_type, 0x82);
  }
  {
    SCOPED_TRACE("no_playlists: clips only");
    EXPECT_TRUE(fs::exists(kDir / "no_playlists/BDMV/STREAM/00003.m2ts"));
    // is_empty throws for a path that doesn't exist, so the PLAYLIST folder must be present and
    // hold nothing.
    EXPECT_TRUE(fs::is_empty(kDir / "no_playlists/BDMV/PLAYLIST"));
  }
}

}  // namespace
