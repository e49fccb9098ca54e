// The title-time map of a disc title: where each clip of the playlist lies in the title stream
// (bytes, from the clip table's packet counts) and on the title's timeline (its in time and its
// start on the title, from libbluray). Every clip may restart its timestamps; a packet read from
// the title is moved onto the title's timeline by the clip its bytes belong to, so that every
// lane sees one timeline without guessing clip boundaries from jumps. The first clip keeps its
// own timestamps (the title's timeline is the first clip's).
//
// Built when a title is selected (the title's opener), immutable afterwards; map_packet runs on
// the thread that drives the format context (it keeps each stream's last shift). mapped() may be
// asked from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
}

struct AVPacket;
struct AVStream;
struct bd_title_info;

namespace ovra::media::bluray {

class TitleTimeMap {
  public:
    struct Clip {
        uint64_t end_byte = 0;     // the title-stream offset after the clip's last packet
        int64_t in_ticks = 0;      // the clip's in time, its own timestamps (90 kHz)
        int64_t title_ticks = 0;   // where the clip starts on the title (90 kHz)
        int64_t length_ticks = 0;  // out time - in time
    };

    // From the title's clip table; an empty map (nothing is moved) when the table holds fewer
    // than two clips or no packets.
    void build(const bd_title_info* info);
    void clear();
    // Whether the title's timestamps are moved onto its timeline.
    bool mapped() const { return mapped_.load(std::memory_order_acquire) != 0; }
    const std::vector<Clip>& clips() const { return clips_; }
    // Where the title's timeline starts in its timestamps (the first clip's in time), seconds.
    double start_seconds() const {
        return clips_.empty() ? 0.0 : static_cast<double>(clips_.front().in_ticks) / 90000.0;
    }
    // The clip whose bytes hold `position` (the last clip past the end), -1 for none.
    int clip_at(int64_t position) const;
    // The shift (90 kHz ticks) that puts a timestamp `ticks` of the clip at `position` on the
    // title's timeline; 0 for the first clip and for a time that already is the title's.
    int64_t shift_at(int64_t position, int64_t ticks) const;
    // Moves the packet's PTS and DTS (in its stream's time base) by the shift of the clip its
    // bytes are in; a packet without a position by the shift of its stream's packet before. A
    // picture that repeats its stream's last picture time is marked to be decoded, not shown.
    void map_packet(AVPacket* packet, const AVStream* stream);

  private:
    std::vector<Clip> clips_;
    std::vector<int64_t> last_shift_;    // by stream index
    std::vector<int64_t> last_picture_;  // by stream index: the last video packet's PTS
    std::atomic<uint8_t> mapped_{0};
};

}  // namespace ovra::media::bluray
