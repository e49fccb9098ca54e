/*
 * Checks what is kept and reported about a downloaded HLS window for diagnosis. Temporary folders
 * are filled with hand-made segments and playlists; compaction must reduce them to a short report,
 * a rewritten playlist and the head of the first segment, while the statistics line sums up the
 * segments by size, extension and content. The last test covers the stage after compaction, where
 * the oldest diagnostic folders are deleted once their total passes a limit.
 */
#include "subtitles/ai/cloud_hls_diagnostics.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

#include "common/files/read_file.h"
#include "testing/support/temp_folder.h"

namespace ovidra::ai_subtitles {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// An unreadable file becomes a marker text, so a comparison fails with a visible difference.
std::string read(const fs::path& path) {
  std::error_code error;
  return files::read_file(path, error).value_or("<missing>");
}

// Zero bytes with the MPEG-TS sync byte 0x47 at each 188-byte packet start, including that of a
// partial last packet.
std::string ts_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; i += 188) bytes[i] = 0x47;
  return bytes;
}

TEST(CloudHlsDiagnostics, CompactionKeepsThreeFilesAboutTheWindow) {
  const ovidra::testing::TempFolder folder;
  // Two packets of 188 bytes. The first has the sync byte and PID 0, the PAT's, and is not
  // scrambled. In the second, 0x50 sets the scrambling bits to 01; its PID bits are zero too, yet
  // the report counts one PAT packet.
  std::string first(376, '\0');
  first[0] = 0x47;
  first[1] = 0x40;
  first[2] = 0x00;
  first[3] = 0x10;
  first[188 + 3] = 0x50;  // a scrambled packet without a sync byte
  write(folder / "segment-000003.ts", first);
  write(folder / "segment-000004.ts", std::string(20000, 'x'));
  write(folder / "key-000003.bin", "0123456789abcdef");
  write(folder / "init-000003.mp4", "init");
  // The CRLF after the first EXTINF must come out as a plain newline, and the final newline is
  // dropped. Segment paths shrink to file names, but the key's URI keeps its full path.
  const std::string playlist =
      "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:3\n#EXT-X-DISCONTINUITY-SEQUENCE:1\n"
      "#EXT-X-KEY:METHOD=AES-128,URI=\"" +
      (folder / "key-000003.bin").string() + "\"\n#EXTINF:2.000000,\r\n" + (folder / "segment-000003.ts").string() +
      "\n#EXT-X-DISCONTINUITY\n#EXTINF:2.000000,\n" + (folder / "segment-000004.ts").string() + "\n#EXT-X-ENDLIST\n";
  write(folder / "window.m3u8", playlist);
  // An unrelated file has to survive the cleanup.
  write(folder / "keep-me.txt", "stays");

  compact_cloud_hls_diagnostics(folder.path(), folder / "window.m3u8");

  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder.path())) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"diagnostic-window.m3u8", "diagnostic.txt", "first-segment-head.bin",
                                             "keep-me.txt"}));
  EXPECT_EQ(read(folder / "diagnostic-window.m3u8"),
            "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:3\n#EXT-X-DISCONTINUITY-SEQUENCE:1\n#EXT-X-KEY:METHOD=AES-128,URI=\"" +
                (folder / "key-000003.bin").string() +
                "\"\n#EXTINF:2.000000,\nsegment-000003.ts\n#EXT-X-DISCONTINUITY\n#EXTINF:2.000000,\n"
                "segment-000004.ts\n#EXT-X-ENDLIST");
  EXPECT_EQ(read(folder / "first-segment-head.bin"), first);
  // 376 is 2 x 188, hence remainder 0 and two probed packets. discontinuity_tags is 2 because the
  // DISCONTINUITY-SEQUENCE line is counted along with the one plain tag.
  EXPECT_EQ(read(folder / "diagnostic.txt"),
            "playlist_bytes=" + std::to_string(playlist.size()) +
                "\nsegments=2\nbyterange_tags=0\nkey_tags=1\nmap_tags=0\ndiscontinuity_tags=2\n"
                "media_sequence=#EXT-X-MEDIA-SEQUENCE:3\ndiscontinuity_sequence=#EXT-X-DISCONTINUITY-SEQUENCE:1\n"
                "first_segment_bytes=376\nfirst_segment_mod_188=0\nprobe_packets=2\nsynchronized_packets=1\n"
                "pat_packets=1\nscrambled_packets=1\n");
}

TEST(CloudHlsDiagnostics, FirstSegmentHeadAndProbeLimits) {
  struct Case {
    std::size_t size;
    std::size_t head;
    const char* probe;
  };
  // 100 bytes hold no whole packet. 20000 bytes hold 106, with 72 bytes left over, so the probe
  // reads past the 4096 bytes saved as the head. Size 0 means no segment file at all.
  const Case cases[] = {{100, 100, "probe_packets=0\nsynchronized_packets=0"},
                        {20000, 4096, "probe_packets=106\nsynchronized_packets=106"},
                        {0, 0, "probe_packets=0"}};
  for (const Case& c : cases) {
    const ovidra::testing::TempFolder folder;
    if (c.size > 0) write(folder / "segment-000000.ts", ts_bytes(c.size));
    compact_cloud_hls_diagnostics(folder.path(), folder / "window.m3u8");
    // This overload of file_size throws for an absent file, so an empty head must be written even
    // without a segment.
    EXPECT_EQ(fs::file_size(folder / "first-segment-head.bin"), c.head) << c.size;
    EXPECT_NE(read(folder / "diagnostic.txt").find(c.probe), std::string::npos) << read(folder / "diagnostic.txt");
    EXPECT_NE(read(folder / "diagnostic.txt").find("media_sequence=absent"), std::string::npos);
  }
}

TEST(CloudHlsDiagnostics, ResourceLinesBecomeFileNames) {
  EXPECT_EQ(describe_local_resource("/data/cache/ai-subtitles/r1-hls/segment-000003.ts"), "segment-000003.ts");
  EXPECT_EQ(describe_local_resource("#EXTINF:2.000000,"), "#EXTINF:2.000000,");
  EXPECT_EQ(describe_local_resource("   "), "   ");
  EXPECT_EQ(describe_local_resource(""), "");
  // A path ending in two dots names no file, and a 0xFF byte is not valid UTF-8; both give the
  // placeholder instead of the path.
  EXPECT_EQ(describe_local_resource("/a/.."), "<invalid-local-resource>");
  EXPECT_EQ(describe_local_resource("/a/\xFF.ts"), "<invalid-local-resource>");
}

TEST(CloudHlsDiagnostics, StatisticsLine) {
  const ovidra::testing::TempFolder folder;
  write(folder / "segment-000000.ts", ts_bytes(1000));
  write(folder / "segment-000001.ts", ts_bytes(3000));
  write(folder / "window.m3u8", std::string(300, '#'));
  EXPECT_EQ(localized_hls_diagnostic(folder.path(), folder / "window.m3u8", 1.5),
            "segments=2; total_bytes=4000; min_bytes=1000; max_bytes=3000; extensions=ts; payloads=mpegts; "
            "playlist_bytes=300; seek=1.500s");

  // The content decides the payload, not the extension: white space before the doctype is skipped
  // and the .M4S file is reported as html. Extensions are lowercased. The two files add 24 and 4
  // bytes to 4000, giving 4028.
  write(folder / "segment-000002.M4S", "\n  <!DOCTYPE html><html>");
  write(folder / "segment-000003.aac", "\xFF\xF1\x50\x80");
  EXPECT_EQ(localized_hls_diagnostic(folder.path(), folder / "absent.m3u8", 0),
            "segments=4; total_bytes=4028; min_bytes=4; max_bytes=3000; extensions=aac,m4s,ts; "
            "payloads=adts,html,mpegts; playlist_bytes=0; seek=0.000s");
  const ovidra::testing::TempFolder empty;
  EXPECT_EQ(localized_hls_diagnostic(empty.path(), empty / "window.m3u8", 2),
            "segments=0; total_bytes=0; min_bytes=0; max_bytes=0; extensions=unknown; payloads=unknown; "
            "playlist_bytes=0; seek=2.000s");
}

TEST(CloudHlsDiagnostics, LimitDeletesTheOldestDiagnosticFolders) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  struct Case {
    std::uint64_t each;
    std::uint64_t deleted;
    std::size_t left;
  };
  // Each folder also holds a one-byte report. At 4 MiB the three come to 12 MiB + 3 bytes, and
  // deleting the oldest frees 4 MiB + 1; at 3 MiB the 9 MiB + 3 bytes stay within the limit.
  for (const Case& c : {Case{4 * kMiB, 4 * kMiB + 1, 2}, Case{3 * kMiB, 0, 3}}) {
    const ovidra::testing::TempFolder folder;
    for (int i = 0; i < 3; ++i) {
      const fs::path kept = folder / ("r" + std::to_string(i) + "-hls");
      fs::create_directories(kept);
      write(kept / "diagnostic.txt", "x");
      write(kept / "first-segment-head.bin", std::string(c.each, 'h'));
      // Set after the files are written, because creating a file updates the folder's modification
      // time. r0 gets the lowest time and so is the oldest.
      const timespec times[2] = {{1000 + i, 0}, {1000 + i, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, kept.c_str(), times, 0), 0);
    }
    fs::create_directories(folder / "not-diagnostic");
    // Counting these 11 MiB would push the 3 MiB case over the limit, so the folder must be
    // neither counted nor deleted.
    write(folder / "not-diagnostic" / "big.bin", std::string(11 * kMiB, 'b'));
    EXPECT_EQ(enforce_ai_diagnostic_limit(folder.path(), kAiDiagnosticLimitBytes), c.deleted) << c.each;
    EXPECT_EQ(fs::exists(folder / "r0-hls"), c.left == 3);
    EXPECT_TRUE(fs::exists(folder / "r1-hls"));
    EXPECT_TRUE(fs::exists(folder / "not-diagnostic"));
  }
}

}  // namespace
}  // namespace ovidra::ai_subtitles
