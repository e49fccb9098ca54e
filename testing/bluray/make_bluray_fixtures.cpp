// Writes the Blu-ray fixture discs into the folder given as argv[1]; argv[2] is ffmpeg, argv[3]
// genisoimage. Every disc is a folder NAME/BDMV/... and the image NAME.iso made from it
// (genisoimage -udf: ISO 9660 with UDF 1.02); main_udf.iso is the main disc as a UDF-only image.
// Clips are made once in clips/ and hard-linked into the discs that share them.
//
// Clips: 320x180 H.264 at 24 fps with 1-s GOPs (0x1011), AC-3 stereo 128k, DTS 5.1 768k, PGS from
// a written .sup (0x1200, a box shown at 1-3 s of every 10 s); tones 440 Hz and 880 Hz. The PMTs
// carry no languages: languages are only in the playlists.
//   00001, 00002  95 s: AC-3 440 Hz at 0x1100, DTS 5.1 880 Hz at 0x1101, PGS at 0x1200
//   00003, 00004  12 s and 4 s, the same streams
//   00011         121 s: AC-3 440 Hz at 0x1100 only
//   00021, 00022  10 s each: AC-3 440 Hz at 0x1100 and 880 Hz at 0x1101; then 880 Hz at 0x1101
//                 and 440 Hz at 0x1102 (the first audio PID differs between the clips)
//   00031         20 s audio only: AC-3 440 Hz at 0x1100
//   00032         130 s audio only: AC-3 at 0x1100 with every payload byte scrambled (no frame
//                 decodes, no channel count is found)
//   00041         20 s: DTS 5.1 at 0x1100 whose frames keep their sync and first 24 bytes but are
//                 scrambled behind them (no packet decodes, core-only neither), AC-3 440 Hz at 0x1101
//   00042         8 s: that scrambled DTS at 0x1100 alone (it probes without channels)
//   00051         120 s: video, AC-3 440 Hz at 0x1100 for the first 4 s only (the audio runs dry)
//   00061         12 s: video, TrueHD stereo 440 Hz at 0x1100, AC-3 880 Hz at 0x1101
//   00071..00073  30, 24 and 25 s, time-coded with the title time of the disc "clips3" (below):
//                 video whose luma blocks at x 0-39 and 40-79 (y 0-39) are 24 + 8 x (frame mod
//                 24) and 24 + 8 x (second mod 24) of the title; AC-3 (0x1100) and DTS 5.1 (0x1101)
//                 silent but for a burst at every whole title second, of 400 + 150 x (second mod
//                 16) Hz, 40 ms long on the AC-3 track and 80 ms on the DTS one; PGS (0x1200) 1-s
//                 cues at title times 3, 11, 19, 27 / 33, 41, 47 / 54, 62, 70 s.
//
// Discs (playlist: items, languages audio/PGS in STN order):
//   main          00800: 00001 + 00002, 190 s, entry marks at 0/60/120/180 s; 00001: 00003, 12 s;
//                 00002: 8 x 00004 (32 s, a menu loop). eng AC-3, deu DTS, eng PGS. Titles: 800, 1, 2.
//                 The full-playback disc: chapters, languages, clip boundary, seeks, remote reads.
//   menus         00001: 8 x 00004, 00002: 10 x 00004 (the longest), 00003: 9 x 00004. All menu-like.
//   loop120       00001: 8 x 120.0 s of 00011 (a menu loop), 00002: 7 x 120.0 s (not one).
//   ties          00003 and 00005: 10 s of 00003 each (a tie), 00004: 8 s.
//   many_playlists  00001..00300: 00003 from 6.00 s, each 10 ms longer than the one before.
//   marks40       00001: 00003, 12 s, 40 entry marks 0.25 s apart.
//   pid_switch    00001: 00021 + 00022 (eng/deu, then deu/eng).
//   lang_ctrl     00001: 00003 with the AC-3 language "e\x01g" (a control character), deu DTS.
//   no_playlists  00003 and 00004 with their clip information, an empty PLAYLIST folder.
//   audio_only    00001: 00031 (no video).
//   audio_first   00001: 00032, 130 s (libbluray's main title; its audio never probes);
//                 00002: 9 x (00003 + 00004), 144 s with video (repeats: outside libbluray's
//                 relevant titles; the longest of a serial scan).
//   clpi_long     00001: 00003 + 00004, the clip information of 00003 claiming 2,000 packets more
//                 than its file (libbluray's read stops mid-title).
//   dts_fallback  00001: 00041, scrambled DTS eng first, AC-3 eng second.
//   audio_dry     00001: 00051, eng AC-3 that ends after 4 s of the 120 s.
//   no_usable_first  00001: 00042, 8 s, a scrambled DTS track alone (no usable stream: a quick check
//                 of it fails); 00002: 00003 + 00004, 16 s with video (the longest). Opened with
//                 playlist 1 preferred, the serial scan after the failed check chooses 00002.
//   truehd_primary  00001: 00061, eng TrueHD (the authored primary), eng AC-3.
//   pgs_und       00001: 00003, eng AC-3, deu DTS, a PGS track of unknown language ("und").
//   clips3        00001: 00071 (0-30 s) + 00072 from 2 s for 20 s + 00073 (0-25 s): 75 s whose
//                 clips restart their timestamps, on the title at 0, 30 and 50 s. eng AC-3, deu
//                 DTS, eng PGS.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "testing/bluray/bdmv_files.h"
#include "testing/bluray/m2ts_scan.h"
#include "testing/bluray/pgs_sup.h"

namespace fs = std::filesystem;
using namespace ovidra::testing::bluray;

namespace {

constexpr uint32_t kTicks = 45000;  // playlist ticks per second

bool run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  const bool ok = pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!ok) std::fprintf(stderr, "failed: %s ...\n", argv.empty() ? "" : argv[0].c_str());
  return ok;
}

bool read_file(const fs::path& path, Bytes* out) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  std::ifstream in(path, std::ios::binary);
  if (ec || !in) return false;
  out->resize(size);
  in.read(reinterpret_cast<char*>(out->data()), static_cast<std::streamsize>(size));
  return static_cast<bool>(in);
}

bool write_file(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

class Tools {
 public:
  Tools(std::string ffmpeg, std::string genisoimage, fs::path work)
      : ffmpeg_(std::move(ffmpeg)), genisoimage_(std::move(genisoimage)), work_(std::move(work)) {}

  // `level` "quiet" for inputs that are broken on purpose.
  bool ffmpeg(std::vector<std::string> args, const char* level = "error") const {
    args.insert(args.begin(), {ffmpeg_, "-nostdin", "-v", level, "-y"});
    return run(args);
  }
  bool image(const fs::path& folder, const std::string& label, const fs::path& out) const {
    return run({genisoimage_, "-quiet", "-udf", "-iso-level", "3", "-V", label, "-o", out.string(), folder.string()});
  }
  fs::path work(const std::string& name) const { return work_ / name; }

 private:
  std::string ffmpeg_, genisoimage_;
  fs::path work_;
};

// The short pieces every clip loops: 12 s of video and 4-s tones (whole numbers of periods, so
// the loops join without a jump in phase). Matroska keeps their timestamps exact across loops.
bool make_units(const Tools& t) {
  const std::string tone = "sine=r=48000:d=4:f=";
  Bytes dts;
  if (!t.ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x180:r=24:d=12", "-c:v", "libx264", "-preset", "veryfast", "-crf",
                 "35", "-g", "24", "-keyint_min", "24", "-sc_threshold", "0", "-pix_fmt", "yuv420p",
                 t.work("video.mkv").string()}) ||
      !t.ffmpeg({"-f", "lavfi", "-i", tone + "440", "-ac", "2", "-c:a", "ac3", "-b:a", "128k",
                 t.work("ac3_440.mka").string()}) ||
      !t.ffmpeg({"-f", "lavfi", "-i", tone + "880", "-ac", "2", "-c:a", "ac3", "-b:a", "128k",
                 t.work("ac3_880.mka").string()}) ||
      !t.ffmpeg({"-f", "lavfi", "-i", tone + "440", "-ac", "2", "-c:a", "truehd", "-strict", "-2",
                 t.work("truehd_440.mka").string()}) ||
      !t.ffmpeg({"-f", "lavfi", "-i", tone + "880", "-af", "aformat=channel_layouts=5.1", "-c:a", "dca", "-strict",
                 "-2", "-b:a", "768k", t.work("dts_880.dts").string()}) ||
      !t.ffmpeg({"-i", t.work("dts_880.dts").string(), "-c", "copy", t.work("dts_880.mka").string()}) ||
      !read_file(t.work("dts_880.dts"), &dts)) {
    return false;
  }
  // Scramble every DTS frame behind its first 24 bytes (the frame size is FSIZE + 1, header bits
  // 46-59).
  uint32_t state = 0x9e3779b9u;
  size_t frames = 0;
  for (size_t at = 0; at + 8 <= dts.size();) {
    if (!(dts[at] == 0x7f && dts[at + 1] == 0xfe && dts[at + 2] == 0x80 && dts[at + 3] == 0x01)) return false;
    const size_t size = ((dts[at + 5] & 3u) << 12 | dts[at + 6] << 4 | dts[at + 7] >> 4) + 1u;
    for (size_t i = at + 24; i < at + size && i < dts.size(); ++i) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      dts[i] ^= static_cast<uint8_t>(state);
    }
    at += size;
    ++frames;
  }
  return frames > 0 && write_file(t.work("dts_scrambled.dts"), dts) &&
         t.ffmpeg({"-i", t.work("dts_scrambled.dts").string(), "-c", "copy", t.work("dts_scrambled.mka").string()},
                  "quiet");
}

struct Track {
  // A file in the work folder, looped; "sup" for the clip's PGS; "tc_video", "tc_ac3" and
  // "tc_dts" for the time-coded streams of a clip with a title base.
  std::string unit;
  uint16_t pid;
  int seconds = 0;  // the track ends after this many seconds (0: it lasts the whole clip)
};

struct ClipRecipe {
  std::string id;
  int seconds;
  std::vector<Track> tracks;
  uint16_t scramble_pid = 0;        // payload scrambled after muxing
  const char* log_level = "error";  // "quiet" where a track fails to decode on purpose
  int title_base = -1;              // time-coded: the title second at the clip's start
  std::vector<double> cues;         // time-coded: PGS cue starts in title seconds, 1 s each
};

// The time-coded streams (see the header) of a clip whose time 0 is second `base` of its title.
std::vector<std::string> time_coded_input(const std::string& unit, int base, int seconds) {
  const std::string b = std::to_string(base);
  const std::string d = std::to_string(seconds);
  if (unit == "tc_video") {
    const std::string f = "(N+" + std::to_string(base * 24) + ")";
    return {"-f", "lavfi", "-i",
            "color=c=gray:s=320x180:r=24:d=" + d + ",format=yuv420p,geq=lum='if(lt(Y,40)*lt(X,40),24+8*mod(" + f +
                ",24),if(lt(Y,40)*lt(X,80),24+8*mod(floor(" + f + "/24),24),96+X/4))':cb=128:cr=128"};
  }
  const std::string length = unit == "tc_dts" ? "0.08" : "0.04";
  const std::string burst =
      "if(lt(mod(t+" + b + ",1)," + length + "),0.6*sin(2*PI*(400+150*mod(floor(t+" + b + "),16))*t),0)";
  return {"-f", "lavfi", "-i", "aevalsrc=exprs='" + burst + "':s=48000:d=" + d};
}

// How a time-coded input is encoded (stream i of the clip's inputs).
std::vector<std::string> time_coded_codec(const std::string& unit, size_t i) {
  const std::string s = std::to_string(i);
  if (unit == "tc_video")
    return {"-c:" + s, "libx264",     "-preset", "veryfast",      "-crf", "26",       "-g",
            "24",      "-keyint_min", "24",      "-sc_threshold", "0",    "-pix_fmt", "yuv420p"};
  if (unit == "tc_ac3") return {"-c:" + s, "ac3", "-ac:" + s, "2", "-b:" + s, "128k"};
  return {"-c:" + s, "dca",  "-strict",      "-2",
          "-b:" + s, "768k", "-filter:" + s, "pan=5.1|FL=c0|FR=c0|FC=c0|BL=c0|BR=c0"};
}

const std::vector<Track> kDiscTracks = {
    {"video.mkv", 0x1011}, {"ac3_440.mka", 0x1100}, {"dts_880.mka", 0x1101}, {"sup", 0x1200}};

const std::vector<ClipRecipe> kClips = {
    {"00001", 95, kDiscTracks},
    {"00002", 95, kDiscTracks},
    {"00003", 12, kDiscTracks},
    {"00004", 4, kDiscTracks},
    {"00011", 121, {{"video.mkv", 0x1011}, {"ac3_440.mka", 0x1100}}},
    {"00021", 10, {{"video.mkv", 0x1011}, {"ac3_440.mka", 0x1100}, {"ac3_880.mka", 0x1101}}},
    {"00022", 10, {{"video.mkv", 0x1011}, {"ac3_880.mka", 0x1101}, {"ac3_440.mka", 0x1102}}},
    {"00031", 20, {{"ac3_440.mka", 0x1100}}},
    {"00032", 130, {{"ac3_440.mka", 0x1100}}, 0x1100},
    {"00041", 20, {{"video.mkv", 0x1011}, {"dts_scrambled.mka", 0x1100}, {"ac3_440.mka", 0x1101}}, 0, "quiet"},
    {"00051", 120, {{"video.mkv", 0x1011}, {"ac3_440.mka", 0x1100, 4}}},
    {"00061", 12, {{"video.mkv", 0x1011}, {"truehd_440.mka", 0x1100}, {"ac3_880.mka", 0x1101}}},
};

const std::vector<Track> kTimeCodedTracks = {
    {"tc_video", 0x1011}, {"tc_ac3", 0x1100}, {"tc_dts", 0x1101}, {"sup", 0x1200}};

// The clips of "clips3": 00072 is played from 2 s, so its time 0 is title second 28.
const std::vector<ClipRecipe> kTimeCodedClips = {
    {"00071", 30, kTimeCodedTracks, 0, "error", 0, {3, 11, 19, 27}},
    {"00072", 24, kTimeCodedTracks, 0, "error", 28, {33, 41, 47}},
    {"00073", 25, kTimeCodedTracks, 0, "error", 50, {54, 62, 70}},
};

// The discs whose first title choice fails a check and is retried on the same disc.
const std::vector<ClipRecipe> kRetryClips = {
    {"00042", 8, {{"dts_scrambled.mka", 0x1100}}, 0, "quiet"},
};

bool make_clip(const Tools& t, const ClipRecipe& c, const fs::path& out, ClipScan* scan) {
  std::vector<std::string> args;
  for (const Track& track : c.tracks) {
    if (track.unit.rfind("tc_", 0) == 0) {
      const std::vector<std::string> in = time_coded_input(track.unit, c.title_base, c.seconds);
      args.insert(args.end(), in.begin(), in.end());
      continue;
    }
    if (track.unit == "sup") {
      std::vector<PgsCue> cues;
      if (c.title_base >= 0) {
        for (double start : c.cues) cues.push_back({start - c.title_base, start - c.title_base + 1});
      } else {
        for (int s = 1; s + 2 <= c.seconds; s += 10) cues.push_back({double(s), double(s + 2)});
      }
      const fs::path sup = t.work(c.id + ".sup");
      if (!write_file(sup, pgs_sup(cues, 320, 180))) return false;
      // ffmpeg starts every input at 0: a time-coded clip's cues keep their times.
      if (c.title_base >= 0 && !cues.empty()) args.insert(args.end(), {"-itsoffset", std::to_string(cues[0].start)});
      args.insert(args.end(), {"-i", sup.string()});
    } else {
      args.insert(args.end(), {"-stream_loop", "-1"});
      if (track.seconds > 0) args.insert(args.end(), {"-t", std::to_string(track.seconds)});
      args.insert(args.end(), {"-i", t.work(track.unit).string()});
    }
  }
  for (size_t i = 0; i < c.tracks.size(); ++i) {
    args.insert(args.end(), {"-map", std::to_string(i) + ":0", "-streamid",
                             std::to_string(i) + ":" + std::to_string(c.tracks[i].pid)});
  }
  args.insert(args.end(), {"-c", "copy"});
  for (size_t i = 0; i < c.tracks.size(); ++i) {
    if (c.tracks[i].unit.rfind("tc_", 0) != 0) continue;
    const std::vector<std::string> codec = time_coded_codec(c.tracks[i].unit, i);
    args.insert(args.end(), codec.begin(), codec.end());
  }
  args.insert(args.end(), {"-t", std::to_string(c.seconds), "-f", "mpegts", "-mpegts_m2ts_mode", "1", out.string()});
  Bytes data;
  if (!t.ffmpeg(args, c.log_level) || !read_file(out, &data)) return false;
  if (c.scramble_pid != 0) {
    scramble_pid_payload(data, c.scramble_pid);
    if (!write_file(out, data)) return false;
  }
  if (!scan_m2ts(data, scan)) {
    std::fprintf(stderr, "clip %s: no PMT or entry points\n", c.id.c_str());
    return false;
  }
  return true;
}

struct Clip {
  fs::path file;
  ClipScan scan;
};
using Clips = std::map<std::string, Clip>;

// A play item over `length` seconds of the clip from `from` seconds; STN from the clip's streams
// with the audio and PGS languages in their order.
PlayItem item(const Clips& clips, const std::string& id, double from, double length,
              const std::vector<std::string>& audio = {"eng", "deu"}, const std::vector<std::string>& pg = {"eng"}) {
  const ClipScan& scan = clips.at(id).scan;
  PlayItem it;
  it.clip_id = id;
  it.in_time = static_cast<uint32_t>(scan.first_pts / 2 + static_cast<uint64_t>(from * kTicks + 0.5));
  it.out_time = it.in_time + static_cast<uint32_t>(length * kTicks + 0.5);
  for (const ClipStream& s : scan.streams) {
    if (s.stream_type == kCodingH264) {
      it.video.push_back({s.pid, s.stream_type, "", 0});
    } else if (s.stream_type == kCodingPgs) {
      it.pg.push_back({s.pid, s.stream_type, it.pg.size() < pg.size() ? pg[it.pg.size()] : "und", 0});
    } else {
      const size_t n = it.audio.size();
      it.audio.push_back({s.pid, s.stream_type, n < audio.size() ? audio[n] : "und",
                          static_cast<uint8_t>(s.stream_type == kCodingDts ? 6 : 3)});
    }
  }
  return it;
}

Playlist repeat(const std::vector<PlayItem>& items, int times) {
  Playlist p;
  for (int i = 0; i < times; ++i) p.items.insert(p.items.end(), items.begin(), items.end());
  return p;
}

struct Disc {
  std::string name;
  std::vector<std::string> clips;
  std::map<uint32_t, Playlist> playlists;
  std::map<std::string, uint32_t> extra_packets;  // clip information claiming more packets
};

bool link_or_copy(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_hard_link(from, to, ec);
  if (!ec) return true;
  return fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
}

bool write_disc(const Tools& t, const Disc& d, const Clips& clips, const fs::path& out) {
  const fs::path root = out / d.name;
  const fs::path bdmv = root / "BDMV";
  fs::remove_all(root);
  for (const char* sub : {"PLAYLIST", "CLIPINF", "STREAM", "AUXDATA", "BDJO", "JAR", "META"}) {
    fs::create_directories(bdmv / sub);
  }
  std::vector<uint32_t> numbers;
  for (const auto& [number, playlist] : d.playlists) numbers.push_back(number);
  if (numbers.empty()) numbers.push_back(1);  // a title naming a playlist the disc lacks
  if (!write_file(bdmv / "index.bdmv", index_bdmv(numbers.size())) ||
      !write_file(bdmv / "MovieObject.bdmv", movie_object_bdmv(numbers))) {
    return false;
  }
  for (const auto& [number, playlist] : d.playlists) {
    char name[16];
    std::snprintf(name, sizeof name, "%05u.mpls", number);
    if (!write_file(bdmv / "PLAYLIST" / name, mpls(playlist))) return false;
  }
  for (const std::string& id : d.clips) {
    const auto extra = d.extra_packets.find(id);
    const Clip& c = clips.at(id);
    if (!write_file(bdmv / "CLIPINF" / (id + ".clpi"),
                    clpi(c.scan, extra == d.extra_packets.end() ? 0 : extra->second)) ||
        !link_or_copy(c.file, bdmv / "STREAM" / (id + ".m2ts"))) {
      return false;
    }
  }
  std::string label = d.name;
  for (char& ch : label) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return t.image(root, label, out / (d.name + ".iso"));
}

// The same image without ISO 9660: the UDF volume recognition sequence (BEA01, NSR02/NSR03, TEA01)
// moved to sectors 16-18 and the CD001 descriptors before and between them cleared.
bool write_udf_only(const fs::path& iso, const fs::path& out) {
  constexpr size_t kSector = 2048;
  Bytes image;
  if (!read_file(iso, &image)) return false;
  std::vector<Bytes> sequence;
  size_t last = 0;
  for (size_t s = 16; s < 64 && (s + 1) * kSector <= image.size(); ++s) {
    const std::string id(reinterpret_cast<const char*>(&image[s * kSector + 1]), 5);
    if (id == "BEA01" || id == "NSR02" || id == "NSR03" || id == "TEA01") {
      sequence.emplace_back(image.begin() + static_cast<long>(s * kSector),
                            image.begin() + static_cast<long>((s + 1) * kSector));
      last = s;
    }
  }
  if (sequence.size() != 3) return false;
  std::fill(image.begin() + 16 * kSector, image.begin() + static_cast<long>((last + 1) * kSector), 0);
  for (size_t i = 0; i < sequence.size(); ++i) {
    std::copy(sequence[i].begin(), sequence[i].end(), image.begin() + static_cast<long>((16 + i) * kSector));
  }
  return write_file(out, image);
}

void add_retry_discs(const Clips& c, std::vector<Disc>* all) {
  Disc d{"no_usable_first", {"00042", "00003", "00004"}, {}, {}};
  d.playlists[1] = {{item(c, "00042", 0, 8, {"eng"}, {})}, {}};
  d.playlists[2] = {{item(c, "00003", 0, 12), item(c, "00004", 0, 4)}, {}};
  all->push_back(d);
}

std::vector<Disc> discs(const Clips& c) {
  std::vector<Disc> all;
  {
    Disc d{"main", {"00001", "00002", "00003", "00004"}, {}, {}};
    Playlist title{{item(c, "00001", 0, 95), item(c, "00002", 0, 95)}, {}};
    title.marks = {{0, title.items[0].in_time},
                   {0, title.items[0].in_time + 60 * kTicks},
                   {1, title.items[1].in_time + 25 * kTicks},
                   {1, title.items[1].in_time + 85 * kTicks}};
    d.playlists[800] = title;
    d.playlists[1] = {{item(c, "00003", 0, 12)}, {}};
    d.playlists[2] = repeat({item(c, "00004", 0, 4)}, 8);
    all.push_back(d);
  }
  {
    Disc d{"menus", {"00004"}, {}, {}};
    d.playlists[1] = repeat({item(c, "00004", 0, 4)}, 8);
    d.playlists[2] = repeat({item(c, "00004", 0, 4)}, 10);
    d.playlists[3] = repeat({item(c, "00004", 0, 4)}, 9);
    all.push_back(d);
  }
  {
    Disc d{"loop120", {"00011"}, {}, {}};
    d.playlists[1] = repeat({item(c, "00011", 0, 120, {"eng"}, {})}, 8);
    d.playlists[2] = repeat({item(c, "00011", 0, 120, {"eng"}, {})}, 7);
    all.push_back(d);
  }
  {
    Disc d{"ties", {"00003"}, {}, {}};
    d.playlists[3] = {{item(c, "00003", 0, 10)}, {}};
    d.playlists[4] = {{item(c, "00003", 0, 8)}, {}};
    d.playlists[5] = {{item(c, "00003", 0, 10)}, {}};
    all.push_back(d);
  }
  {
    Disc d{"many_playlists", {"00003"}, {}, {}};
    for (uint32_t n = 1; n <= 300; ++n) d.playlists[n] = {{item(c, "00003", 0, 6.0 + (n - 1) * 0.01)}, {}};
    all.push_back(d);
  }
  {
    Disc d{"marks40", {"00003"}, {}, {}};
    Playlist p{{item(c, "00003", 0, 12)}, {}};
    for (uint32_t i = 0; i < 40; ++i) p.marks.push_back({0, p.items[0].in_time + i * kTicks / 4});
    d.playlists[1] = p;
    all.push_back(d);
  }
  {
    Disc d{"pid_switch", {"00021", "00022"}, {}, {}};
    d.playlists[1] = {{item(c, "00021", 0, 10, {"eng", "deu"}, {}), item(c, "00022", 0, 10, {"deu", "eng"}, {})}, {}};
    all.push_back(d);
  }
  {
    Disc d{"lang_ctrl", {"00003"}, {}, {}};
    d.playlists[1] = {{item(c, "00003", 0, 12, {std::string("e\x01g"), "deu"})}, {}};
    all.push_back(d);
  }
  all.push_back({"no_playlists", {"00003", "00004"}, {}, {}});
  {
    Disc d{"audio_only", {"00031"}, {}, {}};
    d.playlists[1] = {{item(c, "00031", 0, 20, {"eng"}, {})}, {}};
    all.push_back(d);
  }
  {
    Disc d{"audio_first", {"00032", "00003", "00004"}, {}, {}};
    d.playlists[1] = {{item(c, "00032", 0, 130, {"eng"}, {})}, {}};
    d.playlists[2] = repeat({item(c, "00003", 0, 12), item(c, "00004", 0, 4)}, 9);
    all.push_back(d);
  }
  {
    Disc d{"clpi_long", {"00003", "00004"}, {}, {{"00003", 2000}}};
    d.playlists[1] = {{item(c, "00003", 0, 12), item(c, "00004", 0, 4)}, {}};
    all.push_back(d);
  }
  {
    Disc d{"dts_fallback", {"00041"}, {}, {}};
    d.playlists[1] = {{item(c, "00041", 0, 20, {"eng", "eng"}, {})}, {}};
    all.push_back(d);
  }
  {
    Disc d{"audio_dry", {"00051"}, {}, {}};
    d.playlists[1] = {{item(c, "00051", 0, 120, {"eng"}, {})}, {}};
    all.push_back(d);
  }
  {
    Disc d{"truehd_primary", {"00061"}, {}, {}};
    d.playlists[1] = {{item(c, "00061", 0, 12, {"eng", "eng"}, {})}, {}};
    all.push_back(d);
  }
  {
    Disc d{"pgs_und", {"00003"}, {}, {}};
    d.playlists[1] = {{item(c, "00003", 0, 12, {"eng", "deu"}, {"und"})}, {}};
    all.push_back(d);
  }
  {
    Disc d{"clips3", {"00071", "00072", "00073"}, {}, {}};
    d.playlists[1] = {{item(c, "00071", 0, 30), item(c, "00072", 2, 20), item(c, "00073", 0, 25)}, {}};
    all.push_back(d);
  }
  add_retry_discs(c, &all);
  return all;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER FFMPEG GENISOIMAGE\n", argv[0]);
    return 2;
  }
  const fs::path out = argv[1];
  const fs::path work = out / ".work";
  fs::remove(out / ".stamp");
  fs::remove_all(work);
  fs::create_directories(work);
  fs::create_directories(out / "clips");
  const Tools tools(argv[2], argv[3], work);

  bool ok = make_units(tools);
  Clips clips;
  std::vector<ClipRecipe> recipes = kClips;
  recipes.insert(recipes.end(), kRetryClips.begin(), kRetryClips.end());
  recipes.insert(recipes.end(), kTimeCodedClips.begin(), kTimeCodedClips.end());
  for (const ClipRecipe& recipe : recipes) {
    if (!ok) break;
    Clip& clip = clips[recipe.id];
    clip.file = out / "clips" / (recipe.id + ".m2ts");
    ok = make_clip(tools, recipe, clip.file, &clip.scan);
  }
  if (ok) {
    for (const Disc& d : discs(clips)) {
      if (!(ok = write_disc(tools, d, clips, out))) break;
    }
  }
  ok = ok && write_udf_only(out / "main.iso", out / "main_udf.iso");
  fs::remove_all(work);
  if (!ok) {
    std::fprintf(stderr, "writing the Blu-ray fixtures failed\n");
    return 1;
  }
  std::ofstream(out / ".stamp") << "ok\n";
  return 0;
}
