/*
 * Keeps streamed cues in arrival order and, apart from them, the cues of tracks that were put on
 * hold. New cues pass a generation floor and a duplicate check, then push out the oldest when the
 * limits are exceeded. Lookups search the streamed cues first and the held ones after. The byte
 * count covers streamed cues only, so every change to that list must update it. Nothing here takes
 * a lock.
 */
#include "host/subtitle_cues.h"

#include <algorithm>
#include <cmath>

#include "common/json/members.h"
#include "host/json_numbers.h"

namespace ovidra::coreovra {

namespace {

// The newest of `cues` for `track` active at `clock`: nothing when none is, an empty optional
// inside when the one found is empty.
template <typename Cues>
std::optional<std::optional<CoreSubtitleEvent>> find_active(const Cues& cues, std::int32_t track, double clock,
                                                            double offset) {
  // Searched from the back so a later arrival wins. Both ends get 0.05 s of slack: a cue from 10
  // to 12 with an offset of 0.5 is active from 10.45 to 12.55.
  for (auto cue = cues.rbegin(); cue != cues.rend(); ++cue) {
    if (cue->track_index != track || cue->start_pts + offset > clock + 0.05) continue;
    // A cue whose end is not after its start has no known end and stays active until a newer one
    // replaces it.
    if (cue->end_pts > cue->start_pts && clock > cue->end_pts + offset + 0.05) continue;
    // An empty cue is an answer in itself: it blanks the screen and ends the search, or an older
    // open-ended cue would reappear.
    if (cue->text.empty() && !cue->bitmap_data_url) return std::optional<CoreSubtitleEvent>{};
    return std::optional<CoreSubtitleEvent>{*cue};
  }
  return std::nullopt;
}

// The end time is not compared, so a repeat that differs only there is dropped as well.
bool duplicates(const CoreSubtitleEvent& newest, const CoreSubtitleEvent& cue) {
  return newest.seek_generation == cue.seek_generation && newest.track_index == cue.track_index &&
         std::fabs(newest.start_pts - cue.start_pts) <= 0.0001 && newest.text == cue.text &&
         newest.bitmap_data_url == cue.bitmap_data_url;
}

}  // namespace

json::Value subtitle_cue_json(const CoreSubtitleEvent& cue) {
  return json::Value{
      {"startPts", f64_or_null(cue.start_pts)},
      {"endPts", f64_or_null(cue.end_pts)},
      {"text", cue.text},
      {"bitmapDataUrl", json::or_null(cue.bitmap_data_url)},
      {"bitmapWidth", cue.bitmap_width},
      {"bitmapHeight", cue.bitmap_height},
      {"bitmapX", cue.bitmap_x},
      {"bitmapY", cue.bitmap_y},
      {"videoWidth", cue.video_width},
      {"videoHeight", cue.video_height},
      {"trackIndex", cue.track_index},
      {"seekGeneration", cue.seek_generation},
  };
}

void SubtitleCueQueue::push(CoreSubtitleEvent cue) {
  if (cue.seek_generation < generation_floor_) return;
  if (!cues_.empty() && duplicates(cues_.back(), cue)) return;
  // Counted before the move empties the cue. The trimming below spares the last cue, so a single
  // one above the byte limit is still kept.
  bytes_ += cue.bytes();
  cues_.push_back(std::move(cue));
  while (cues_.size() > kMaxCues || (bytes_ > kMaxBytes && cues_.size() > 1)) pop_front();
}

void SubtitleCueQueue::clear() {
  clear_streamed();
  held_.clear();
}

void SubtitleCueQueue::clear_streamed() {
  cues_.clear();
  bytes_ = 0;
  // Back to 0, or cues of a newly started numbering would be refused by the old floor.
  generation_floor_ = 0;
}

// Held cues are outside pruning, the size limits and generation drops; they go only with `clear`.
// Order is preserved on both sides, as the search from the back depends on it.
void SubtitleCueQueue::hold_track(std::int32_t track) {
  std::deque<CoreSubtitleEvent> streamed;
  for (CoreSubtitleEvent& cue : cues_) {
    if (cue.track_index == track) {
      held_.push_back(std::move(cue));
    } else {
      streamed.push_back(std::move(cue));
    }
  }
  cues_ = std::move(streamed);
  recount();
}

void SubtitleCueQueue::drop_generations_before(std::int64_t generation) {
  // The floor never moves down here and also guards `push`: after 5, a call with 3 leaves it at 5,
  // and a late cue of generation 4 is refused.
  generation_floor_ = std::max(generation_floor_, generation);
  std::erase_if(cues_, [this](const CoreSubtitleEvent& cue) { return cue.seek_generation < generation_floor_; });
  recount();
}

void SubtitleCueQueue::recount() {
  bytes_ = 0;
  for (const CoreSubtitleEvent& cue : cues_) bytes_ += cue.bytes();
}

// The queue must not be empty, and the bytes are read before the cue is destroyed.
void SubtitleCueQueue::pop_front() {
  bytes_ -= cues_.front().bytes();
  cues_.pop_front();
}

void SubtitleCueQueue::prune(double clock, double offset) {
  while (!cues_.empty()) {
    const CoreSubtitleEvent& front = cues_.front();
    // Only the front is examined, so an open-ended or recent cue there keeps expired ones behind
    // it. With no offset, a cue ending at 10 goes once the clock passes 12.
    if (!(front.end_pts > front.start_pts && front.end_pts + offset < clock - 2.0)) return;
    pop_front();
  }
}

std::optional<CoreSubtitleEvent> SubtitleCueQueue::active_cue(std::int32_t track, double clock, double offset) const {
  // A streamed blank cue also returns here, so it hides any held cue of the same track.
  if (auto found = find_active(cues_, track, clock, offset)) return *found;
  if (auto found = find_active(held_, track, clock, offset)) return *found;
  return std::nullopt;
}

}  // namespace ovidra::coreovra
