#include "testing/bluray/bdmv_files.h"

#include <algorithm>

namespace ovidra::testing::bluray {

namespace {

class Writer {
 public:
  void be(uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  // `n` bytes of `s`, padded with `pad`.
  void text(const std::string& s, size_t n, char pad = ' ') {
    for (size_t i = 0; i < n; ++i) out_.push_back(static_cast<uint8_t>(i < s.size() ? s[i] : pad));
  }
  void zeros(size_t n) { out_.insert(out_.end(), n, 0); }
  void append(const Bytes& b) { out_.insert(out_.end(), b.begin(), b.end()); }
  size_t size() const { return out_.size(); }
  void patch(size_t at, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
      out_[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * (bytes - 1 - i)));
  }
  // Opens a section with a length field of `bytes`; close() writes the length of what followed.
  size_t open(int bytes) {
    be(0, bytes);
    return out_.size();
  }
  void close(size_t opened, int bytes) { patch(opened - static_cast<size_t>(bytes), out_.size() - opened, bytes); }
  Bytes take() { return std::move(out_); }

 private:
  Bytes out_;
};

void header(Writer& w, const char* type) {
  w.text(type, 4);
  w.text("0200", 4);
}

// Audio sample-rate nibble 1 = 48 kHz; video format 4 = 1080i-class, rate 1 = 23.976 (not checked
// by readers of test discs, kept plausible).
void stn_stream(Writer& w, const StreamEntry& s) {
  w.be(9, 1);  // stream entry: type 1 (in this item's clip), PID, padding
  w.be(1, 1);
  w.be(s.pid, 2);
  w.zeros(6);
  w.be(5, 1);  // attributes
  w.be(s.coding, 1);
  if (s.coding == kCodingPgs) {
    w.text(s.language, 3);
    w.zeros(1);
  } else if (s.coding == kCodingH264) {
    w.be(0x41, 1);
    w.zeros(3);
  } else {
    w.be(static_cast<uint64_t>(s.audio_format << 4 | 1), 1);
    w.text(s.language, 3);
  }
}

void play_item(Writer& w, const PlayItem& item) {
  const size_t item_at = w.open(2);
  w.text(item.clip_id, 5, '0');
  w.text("M2TS", 4);
  w.be(1, 2);  // not multi-angle, connection condition 1
  w.be(0, 1);  // STC id
  w.be(item.in_time, 4);
  w.be(item.out_time, 4);
  w.zeros(8);  // UO mask
  w.zeros(4);  // random access, still mode, still time
  const size_t stn = w.open(2);
  w.zeros(2);
  w.be(item.video.size(), 1);
  w.be(item.audio.size(), 1);
  w.be(item.pg.size(), 1);
  w.zeros(5);  // IG, secondary audio and video, PiP PG, DV
  w.zeros(4);
  for (const auto* list : {&item.video, &item.audio, &item.pg}) {
    for (const StreamEntry& s : *list) stn_stream(w, s);
  }
  w.close(stn, 2);
  w.close(item_at, 2);
}

}  // namespace

Bytes index_bdmv(size_t title_count) {
  Writer w;
  header(w, "INDX");
  w.be(78, 4);  // index start: 40 + app info (4 + 34)
  w.be(0, 4);   // no extension
  w.zeros(24);
  w.be(34, 4);
  w.zeros(34);
  const size_t index = w.open(4);
  // First playback: HDMV object 0; top menu: none.
  w.be(1u << 30, 4);
  w.be(0, 2);
  w.be(0, 2);
  w.zeros(4);
  w.be(1u << 30, 4);
  w.be(0, 2);
  w.be(0xffff, 2);
  w.zeros(4);
  w.be(title_count, 2);
  for (size_t i = 0; i < title_count; ++i) {
    w.be(1u << 30, 4);  // HDMV, access type 0
    w.be(0, 2);         // movie title playback
    w.be(i, 2);
    w.zeros(4);
  }
  w.close(index, 4);
  return w.take();
}

Bytes movie_object_bdmv(const std::vector<uint32_t>& playlists) {
  Writer w;
  header(w, "MOBJ");
  w.be(0, 4);
  w.zeros(28);
  const size_t body = w.open(4);
  w.zeros(4);
  w.be(playlists.size(), 2);
  for (const uint32_t playlist : playlists) {
    w.be(0, 2);  // flags
    w.be(1, 2);  // one command
    w.be(0x22800000u, 4);
    w.be(playlist, 4);
    w.be(0, 4);
  }
  w.close(body, 4);
  return w.take();
}

Bytes mpls(const Playlist& playlist) {
  Writer w;
  header(w, "MPLS");
  w.zeros(12);  // section addresses, patched below
  w.zeros(20);
  w.be(14, 4);  // AppInfoPlayList
  w.be(0, 1);
  w.be(1, 1);  // sequential playback
  w.be(0, 2);
  w.zeros(8);
  w.be(0, 2);
  w.patch(8, w.size(), 4);
  const size_t list = w.open(4);
  w.zeros(2);
  w.be(playlist.items.size(), 2);
  w.be(0, 2);  // no sub-paths
  for (const PlayItem& item : playlist.items) play_item(w, item);
  w.close(list, 4);
  w.patch(12, w.size(), 4);
  const size_t marks = w.open(4);
  w.be(playlist.marks.size(), 2);
  for (const Mark& m : playlist.marks) {
    w.be(0, 1);
    w.be(1, 1);  // entry mark
    w.be(m.item, 2);
    w.be(m.time, 4);
    w.be(0xffff, 2);
    w.be(0, 4);
  }
  w.close(marks, 4);
  return w.take();
}

Bytes clpi(const ClipScan& clip, uint32_t extra_packets) {
  Writer w;
  header(w, "HDMV");
  w.zeros(20);  // sequence, program, CPI, clip mark and extension addresses, patched below
  w.zeros(12);
  const double seconds = static_cast<double>(clip.end_pts - clip.first_pts) / 90000.0;
  const size_t info = w.open(4);
  w.zeros(2);
  w.be(1, 1);  // stream type: AV stream
  w.be(1, 1);  // application type: movie
  w.be(0, 4);  // no ATC delta
  w.be(static_cast<uint64_t>(clip.packets * 192.0 / std::max(seconds, 1.0)), 4);
  w.be(clip.packets + extra_packets, 4);
  w.zeros(128);
  w.be(30, 2);  // TS type info block
  w.be(0x80, 1);
  w.text("HDMV", 4);
  w.zeros(25);
  w.close(info, 4);

  w.patch(8, w.size(), 4);
  const size_t sequence = w.open(4);
  w.zeros(1);
  w.be(1, 1);  // one ATC sequence
  w.be(0, 4);  // starting at packet 0
  w.be(1, 1);  // one STC sequence
  w.be(0, 1);
  w.be(clip.pcr_pid, 2);
  w.be(0, 4);
  w.be(clip.first_pts / 2, 4);
  w.be(clip.end_pts / 2, 4);
  w.close(sequence, 4);

  w.patch(12, w.size(), 4);
  const size_t program = w.open(4);
  w.zeros(1);
  w.be(1, 1);  // one program
  w.be(0, 4);
  w.be(clip.pmt_pid, 2);
  w.be(clip.streams.size(), 1);
  w.be(0, 1);
  for (const ClipStream& s : clip.streams) {
    w.be(s.pid, 2);
    w.be(21, 1);
    w.be(s.stream_type, 1);
    if (s.stream_type == kCodingPgs) {
      w.text("und", 3);
      w.zeros(17);
    } else if (s.stream_type == kCodingH264) {
      w.be(0x41, 1);
      w.be(0x30, 1);  // 16:9
      w.zeros(18);
    } else {
      w.be(0x31, 1);
      w.text("und", 3);
      w.zeros(16);
    }
  }
  w.close(program, 4);

  // EP map: coarse entries where the PTS bits 32-19 or the packet number's bits above 17 change.
  std::vector<size_t> coarse;
  for (size_t i = 0; i < clip.entries.size(); ++i) {
    const EntryPoint& e = clip.entries[i];
    if (i == 0 || (e.pts >> 19) != (clip.entries[coarse.back()].pts >> 19) ||
        (e.spn >> 17) != (clip.entries[coarse.back()].spn >> 17)) {
      coarse.push_back(i);
    }
  }
  w.patch(16, w.size(), 4);
  const size_t cpi = w.open(4);
  w.be(1, 2);  // 12 reserved bits, CPI type 1 (EP map)
  const size_t ep_map = w.size();
  w.zeros(1);
  w.be(1, 1);  // one PID
  w.be(clip.ep_pid, 2);
  const uint64_t stream_bits = static_cast<uint64_t>(clip.ep_stream_type) << 34 |
                               static_cast<uint64_t>(coarse.size()) << 18 | clip.entries.size();
  w.be(stream_bits, 6);
  const size_t start_field = w.size();
  w.be(0, 4);
  w.patch(start_field, w.size() - ep_map, 4);
  w.be(4 + 8 * coarse.size(), 4);  // fine table offset
  for (const size_t i : coarse) {
    const EntryPoint& e = clip.entries[i];
    w.be(static_cast<uint64_t>(i) << 14 | (e.pts >> 19 & 0x3fff), 4);
    w.be(e.spn, 4);
  }
  for (const EntryPoint& e : clip.entries) {
    w.be(1u << 28 | static_cast<uint32_t>(e.pts >> 9 & 0x7ff) << 17 | (e.spn & 0x1ffff), 4);
  }
  w.close(cpi, 4);

  w.patch(20, w.size(), 4);
  w.be(0, 4);  // empty clip marks
  return w.take();
}

}  // namespace ovidra::testing::bluray
