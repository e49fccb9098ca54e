/*
 * Turns the core's fixed-size media record into JSON for the page. media_info_json builds the
 * top-level object and calls the three list writers, which can also be used alone on the same
 * record. Each list writer limits the core's count, walks its array in order and appends one
 * object per entry. Nothing is kept between calls, and the record is only read.
 */
#include "host/media_info.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "common/text/utf8.h"

namespace ovidra::coreovra {

namespace {

// A duration of -1 or NaN becomes 0, while 23.976 passes unchanged. In the output a 0 can
// therefore mean a real zero or a value the core could not give.
double seconds_or_zero(double value) { return std::isfinite(value) && value >= 0.0 ? value : 0.0; }

// N comes from the array type, so strnlen stops at the end of the field: four letters in a char[4]
// without a terminator give four bytes, and nothing behind the field is read.
template <std::size_t N>
std::string fixed_text(const char (&text)[N]) {
  return text::lossy_utf8(std::string_view(text, strnlen(text, N)));
}

}  // namespace

json::Value write_audio_tracks(const FfiMediaInfo& info) {
  json::Value tracks = json::Value::array();
  // A negative count ends as 0 and gives an empty array, not null; a count above the maximum drops
  // the surplus entries.
  const int count = std::clamp(info.audioTrackCount, 0, OVRA_MEDIA_MAX_AUDIO_TRACKS);
  for (int i = 0; i < count; ++i) {
    const FfiAudioTrackInfo& t = info.audioTracks[i];
    // trackIndex is the core's own index, not the position i in this array, so the two must not be
    // mixed up. The core's integer flags become JSON booleans by the comparison with 0.
    tracks.push_back(json::Value{
        {"title", fixed_text(t.title)},
        {"language", fixed_text(t.language)},
        {"codecName", fixed_text(t.codecName)},
        {"channels", t.channels},
        {"sampleRate", t.sampleRate},
        {"trackIndex", t.index},
        {"selected", t.selected != 0},
        {"codecId", t.codecId},
        {"streamIndex", t.streamIndex},
        {"isDefault", t.isDefault != 0},
        {"isOriginal", t.isOriginal != 0},
        {"isDub", t.isDub != 0},
        {"isDiscAuthoredPrimary", t.isDiscAuthoredPrimary != 0},
        {"isAuxiliary", t.isAuxiliary != 0},
        {"isCompatibleFallback", t.isCompatibleFallback != 0},
        {"autoSelectRank", t.autoSelectRank},
        {"autoSelectLanguageTier", t.autoSelectLanguageTier},
        {"autoSelectScore", t.autoSelectScore},
        {"isAutoSelectCandidate", t.isAutoSelectCandidate != 0},
    });
  }
  return tracks;
}

json::Value write_subtitle_tracks(const FfiMediaInfo& info) {
  json::Value tracks = json::Value::array();
  const int count = std::clamp(info.subtitleTrackCount, 0, OVRA_MEDIA_MAX_SUBTITLE_TRACKS);
  for (int i = 0; i < count; ++i) {
    const FfiSubtitleTrackInfo& t = info.subtitleTracks[i];
    tracks.push_back(json::Value{
        {"title", fixed_text(t.title)},
        {"language", fixed_text(t.language)},
        {"codecId", t.codecId},
        {"trackIndex", t.index},
        {"bitmap", t.bitmap != 0},
        {"selected", t.selected != 0},
        {"streamIndex", t.streamIndex},
        {"stableTrackId", t.stableTrackId},
        {"stableTrackHash", t.stableTrackHash},
        {"isDefault", t.isDefault != 0},
        {"isForced", t.isForced != 0},
        {"isAuxiliaryDefault", t.isAuxiliaryDefault != 0},
        {"autoSelectRank", t.autoSelectRank},
        {"autoSelectLanguageTier", t.autoSelectLanguageTier},
        {"autoSelectScore", t.autoSelectScore},
        {"isAutoSelectCandidate", t.isAutoSelectCandidate != 0},
    });
  }
  return tracks;
}

json::Value write_chapters(const FfiMediaInfo& info) {
  json::Value chapters = json::Value::array();
  const int count = std::clamp(info.chapterCount, 0, OVRA_MEDIA_MAX_CHAPTERS);
  for (int i = 0; i < count; ++i) {
    const FfiChapterInfo& c = info.chapters[i];
    // A chapter with an unusable time is still listed, with 0 in its place, so the list keeps the
    // core's order and length up to the limit.
    chapters.push_back(json::Value{{"index", c.index},
                                   {"title", fixed_text(c.title)},
                                   {"startTime", seconds_or_zero(c.startTime)},
                                   {"duration", seconds_or_zero(c.duration)}});
  }
  return chapters;
}

json::Value media_info_json(const FfiMediaInfo& info) {
  // The selected indexes go out exactly as the core gives them, without a check against the lists
  // written here. videoFps shares the rule for times, and subtitleSelectionOrigin is filled from
  // the field subtitleSelectionStatus.
  return json::Value{
      {"videoWidth", info.width},
      {"videoHeight", info.height},
      {"duration", seconds_or_zero(info.duration)},
      {"videoFps", seconds_or_zero(info.videoFps)},
      {"audioSelectedIndex", info.audioSelectedIndex},
      {"audioTracks", write_audio_tracks(info)},
      {"subtitleSelectedIndex", info.subtitleSelectedIndex},
      {"subtitleTracks", write_subtitle_tracks(info)},
      {"chapters", write_chapters(info)},
      {"videoCodecId", info.videoCodecId},
      {"videoSelectedStreamIndex", info.videoSelectedStreamIndex},
      {"videoAutoSelectReason", info.videoAutoSelectReason},
      {"videoAutoSelectArea", info.videoAutoSelectArea},
      {"audioCodecId", info.audioCodecId},
      {"audioSampleRate", info.audioSampleRate},
      {"audioChannels", info.audioChannels},
      {"subtitleAutoSelectReason", std::int32_t(info.subtitleAutoSelectReason)},
      {"subtitleSelectionOrigin", info.subtitleSelectionStatus},
  };
}

}  // namespace ovidra::coreovra
