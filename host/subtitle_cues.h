// The subtitle cues a session has received and the page has not yet shown: filled by the core's
// subtitle callback, pruned and looked up by get_playback_core_subtitle, emptied when a track is
// selected.
//
// A cue equal to the newest queued one (same seek generation and track, start within 0.1 ms, same
// text and bitmap) is dropped. A seek drops the cues of the generations before it and refuses any
// that still arrive; the seek's own cues may come before the host hears of the seek, so they stay.
// The queue keeps at most 100,000 cues and at most 64 MiB of cue text and bitmap data (the oldest
// go first; the newest cue always stays), so a long run of large bitmap cues cannot grow it without
// bound.
//
// An external subtitle file reaches the host once, all its cues at the moment it is selected, and
// never again: those cues are held apart (`hold_track`), outside pruning, seeks and the bounds
// (the core keeps the same file in memory), until a track is selected again or the file closes.
// Not locked itself: the callback context guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "common/json/value.h"

namespace ovidra::coreovra {

struct CoreSubtitleEvent {
  std::string text;
  std::optional<std::string> bitmap_data_url;
  double start_pts = 0.0;
  double end_pts = 0.0;
  std::int64_t seek_generation = 0;
  std::int32_t bitmap_width = 0;
  std::int32_t bitmap_height = 0;
  std::int32_t bitmap_x = 0;
  std::int32_t bitmap_y = 0;
  std::int32_t video_width = 0;
  std::int32_t video_height = 0;
  std::int32_t track_index = 0;

  std::size_t bytes() const { return text.size() + (bitmap_data_url ? bitmap_data_url->size() : 0); }
};

// The page's PlaybackCoreSubtitleCue object.
json::Value subtitle_cue_json(const CoreSubtitleEvent& cue);

class SubtitleCueQueue {
 public:
  static constexpr std::size_t kMaxCues = 100'000;
  static constexpr std::size_t kMaxBytes = 64 * 1024 * 1024;

  // Appends unless it duplicates the newest cue; then trims to the bounds.
  void push(CoreSubtitleEvent cue);
  // Empties the queue, held cues included, and forgets the generation floor (a new open starts at
  // generation 0).
  void clear();
  // Empties the streamed cues and forgets the generation floor; the held cues stay.
  void clear_streamed();
  // Moves the queued cues of `track` to the held cues: the whole cue list of an external file.
  void hold_track(std::int32_t track);
  // Drops every cue of a seek generation before `generation`, now and when one arrives later.
  void drop_generations_before(std::int64_t generation);
  // Drops the ended cues at the front that ended more than 2 s before `clock` (with `offset`).
  void prune(double clock, double offset);
  // The newest cue of `track` active at `clock`, streamed cues first; nothing when none, or when
  // the one found is empty.
  std::optional<CoreSubtitleEvent> active_cue(std::int32_t track, double clock, double offset) const;

  std::size_t size() const { return cues_.size(); }
  std::size_t bytes() const { return bytes_; }
  const std::deque<CoreSubtitleEvent>& cues() const { return cues_; }
  const std::vector<CoreSubtitleEvent>& held() const { return held_; }

 private:
  void pop_front();
  void recount();

  std::deque<CoreSubtitleEvent> cues_;
  std::vector<CoreSubtitleEvent> held_;
  std::size_t bytes_ = 0;
  std::int64_t generation_floor_ = 0;
};

}  // namespace ovidra::coreovra
