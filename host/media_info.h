// PlaybackCoreMediaInfo: the tracks and chapters of the open medium as the page's menus read them,
// converted from the core's FfiMediaInfo. Counts are clamped (16 audio tracks, 64 subtitle
// tracks, 32 chapters), texts decoded from their fixed fields with invalid UTF-8 replaced,
// durations, frame rate and chapter times 0 when negative or not finite. Pure.
#pragma once

#include "common/json/value.h"
#include "core/include/ovidra_core.h"

namespace ovidra::coreovra {

json::Value media_info_json(const FfiMediaInfo& info);
json::Value write_audio_tracks(const FfiMediaInfo& info);
json::Value write_subtitle_tracks(const FfiMediaInfo& info);
json::Value write_chapters(const FfiMediaInfo& info);

}  // namespace ovidra::coreovra
