/*
 * Turns a window's playback snapshot into the JSON tree the page reads, and builds the starting
 * values of that snapshot. Writing runs top down: the snapshot's to_json writes its own fields and
 * calls write_projection, which leads to the projection's to_json and from there to one helper per
 * part, down to the optional disc. No lock is taken here, so the caller has to keep the snapshot
 * from changing while it is written. Fields are mapped by hand: one added to a struct reaches the
 * page when its key is added here too.
 */
#include "host/playback_snapshot.h"

#include "common/json/members.h"
#include "host/core_error_kind.h"
#include "host/json_numbers.h"

namespace ovidra::coreovra {

namespace {

// The class and model fields pass through as the core's struct holds them. The flags are compared
// with 0 so that they reach the page as true or false, and a nonzero flag counts as set: 1 and 2
// both give true.
json::Value capability_matrix_json(const FfiPlaybackCapabilityMatrix& m) {
  return json::Value{
      {"profile", m.profile},
      {"containerClass", m.containerClass},
      {"timingModel", m.timingModel},
      {"seekModel", m.seekModel},
      {"audioModel", m.audioModel},
      {"videoModel", m.videoModel},
      {"subtitleModel", m.subtitleModel},
      {"networkModel", m.networkModel},
      {"canOpen", m.canOpen != 0},
      {"canPlay", m.canPlay != 0},
      {"canSeek", m.canSeek != 0},
      {"canResume", m.canResume != 0},
      {"canSwitchAudioTrack", m.canSwitchAudioTrack != 0},
      {"canSwitchSubtitleTrack", m.canSwitchSubtitleTrack != 0},
      {"canChangeRate", m.canChangeRate != 0},
      {"canBackgroundResume", m.canBackgroundResume != 0},
      {"supportsRemoteHttp", m.supportsRemoteHttp != 0},
  };
}

// With the initial policy, persistResumeHistory is held as 1 and written as true, while
// preferPictureInPicture is left at 0 and written as false.
json::Value interaction_policy_json(const FfiPlaybackInteractionPolicy& p) {
  return json::Value{
      {"defaultEnableSubtitle", p.defaultEnableSubtitle != 0},
      {"defaultAutoSelectSubtitle", p.defaultAutoSelectSubtitle != 0},
      {"preferBilingualSubtitle", p.preferBilingualSubtitle != 0},
      {"preferChineseSubtitle", p.preferChineseSubtitle != 0},
      {"preserveAudioWhenBackgrounded", p.preserveAudioWhenBackgrounded != 0},
      {"suspendVideoWhenBackgrounded", p.suspendVideoWhenBackgrounded != 0},
      {"preferPictureInPicture", p.preferPictureInPicture != 0},
      {"persistResumeHistory", p.persistResumeHistory != 0},
      {"exposeChapterNavigation", p.exposeChapterNavigation != 0},
      {"exposeAudioTrackManagement", p.exposeAudioTrackManagement != 0},
      {"exposeSubtitleTrackManagement", p.exposeSubtitleTrackManagement != 0},
  };
}

// The two semantics, the Dolby Vision profile and the compatibility id skip the comparison with 0,
// so the page gets their value and not just whether it is nonzero.
json::Value render_contract_json(const FfiPlaybackRenderContract& r) {
  return json::Value{
      {"containerSemantic", r.containerSemantic},
      {"displaySemantic", r.displaySemantic},
      {"dolbyVisionProfile", r.dolbyVisionProfile},
      {"dolbyVisionBlSignalCompatibilityId", r.dolbyVisionBlSignalCompatibilityId},
      {"allowControlledHdrSdrFallback", r.allowControlledHdrSdrFallback != 0},
      {"preferDisplayLayerExtendedDynamicRangeContent", r.preferDisplayLayerExtendedDynamicRangeContent != 0},
      {"preferPureOriginalHdrPath", r.preferPureOriginalHdrPath != 0},
      {"preferDolbyVisionOriginalPath", r.preferDolbyVisionOriginalPath != 0},
      {"forceOriginalHdrColorMetadataOverride", r.forceOriginalHdrColorMetadataOverride != 0},
      {"hasBitmapSubtitleTracks", r.hasBitmapSubtitleTracks != 0},
      {"selectedSubtitleTrackIsBitmap", r.selectedSubtitleTrackIsBitmap != 0},
      {"requiresHdrBitmapSubtitleCompositionContract", r.requiresHdrBitmapSubtitleCompositionContract != 0},
  };
}

// Numbers are written in three ways. Counts always hold a value and go out as they are. The drop
// rate is a plain double and becomes null when it is not finite. The optional measurements are
// null while empty, which keeps "not known" apart from a real 0: a last_seek_latency_ms of 0 is
// written as 0, an empty one as null.
json::Value diagnostics_json(const PlaybackCoreDiagnostics& d) {
  return json::Value{
      {"videoPacketQueueCount", d.video_packet_queue_count},
      {"audioPacketQueueCount", d.audio_packet_queue_count},
      {"readThreadRunning", d.read_thread_running},
      {"videoDecodeThreadRunning", d.video_decode_thread_running},
      {"audioDecodeThreadRunning", d.audio_decode_thread_running},
      {"seekRequestPending", d.seek_request_pending},
      {"ioErrorCount", d.io_error_count},
      {"lastEvent", json::or_null(d.last_event)},
      {"nativeVideoAcceptedFrames", d.native_video_accepted_frames},
      {"nativeVideoPresentedFrames", d.native_video_presented_frames},
      {"nativeVideoDroppedFrames", d.native_video_dropped_frames},
      {"nativeVideoRendererFailures", d.native_video_renderer_failures},
      {"nativeVideoPendingFrames", d.native_video_pending_frames},
      {"nativeVideoDropRate", f64_or_null(d.native_video_drop_rate)},
      {"nativeVideoPresentedFps", optional_f64(d.native_video_presented_fps)},
      {"avDriftMs", optional_f64(d.av_drift_ms)},
      {"sourceResolveMs", json::or_null(d.source_resolve_ms)},
      {"coreOpenMs", json::or_null(d.core_open_ms)},
      {"startupFirstVideoMs", json::or_null(d.startup_first_video_ms)},
      {"lastSeekLatencyMs", json::or_null(d.last_seek_latency_ms)},
      {"bufferingCount", d.buffering_count},
      {"bufferingDurationMs", d.buffering_duration_ms},
      {"qualityGateStatus", d.quality_gate_status},
      {"qualityGateViolations", d.quality_gate_violations},
  };
}

}  // namespace

FfiPlaybackInteractionPolicy PlaybackCoreProjection::initial_interaction_policy() {
  // The braces zero the whole struct first, so a flag not named below starts off, such as
  // exposeChapterNavigation. PlaybackCoreProjection uses the result as its member default, so even
  // a snapshot made before there is a session carries this policy rather than all zeros.
  FfiPlaybackInteractionPolicy policy{};
  policy.defaultEnableSubtitle = 1;
  policy.defaultAutoSelectSubtitle = 1;
  policy.preferBilingualSubtitle = 1;
  policy.preferChineseSubtitle = 1;
  policy.suspendVideoWhenBackgrounded = 1;
  policy.persistResumeHistory = 1;
  return policy;
}

json::Value PlaybackCoreProjection::write_disc_info(const std::optional<PlaybackCoreDiscInfo>& disc_info) {
  // No disc makes the whole object null, which the page can tell from a disc without titles, whose
  // object is still written.
  if (!disc_info) return nullptr;
  // Made an array up front, so a disc without titles gives an empty list and not null.
  json::Value titles = json::Value::array();
  for (const PlaybackCoreDiscTitle& title : disc_info->titles) {
    titles.push_back(json::Value{{"index", title.index},
                                 {"duration", f64_or_null(title.duration)},
                                 {"chapterCount", title.chapter_count},
                                 {"angleCount", title.angle_count},
                                 {"name", title.name}});
  }
  // titleCount is copied from the disc info, not counted from the list, so nothing here makes the
  // two agree.
  return json::Value{{"discType", disc_info->disc_type},
                     {"titleCount", disc_info->title_count},
                     {"currentTitle", disc_info->current_title},
                     {"titles", std::move(titles)}};
}

json::Value PlaybackCoreProjection::to_json() const {
  return json::Value{
      {"capabilityMatrix", capability_matrix_json(capability_matrix)},
      {"interactionPolicy", interaction_policy_json(interaction_policy)},
      {"renderContract", render_contract_json(render_contract)},
      {"diagnostics", diagnostics_json(diagnostics)},
      {"discInfo", write_disc_info(disc_info)},
  };
}

PlaybackCoreSnapshot PlaybackCoreSnapshot::unavailable(std::optional<std::string> message) {
  PlaybackCoreSnapshot snapshot;
  snapshot.state = "unavailable";
  snapshot.message = std::move(message);
  return snapshot;
}

// The optional is read only after the test, since dereferencing an empty one is undefined. Being
// static, like write_disc_info, it can write this part from a quality alone, without a snapshot.
json::Value PlaybackCoreSnapshot::write_active_quality(const std::optional<VideoQuality>& quality) {
  return quality ? cloud115::video_quality_json(*quality) : json::Value(nullptr);
}

// coreErrorKind has no field of its own: it is worked out from core_error_code at each write, so
// the two cannot disagree. The test is whether a code is present, not whether it is nonzero, so a
// stored 0 would still be given a kind, while an empty code makes both keys null.
json::Value PlaybackCoreSnapshot::to_json() const {
  return json::Value{
      {"available", available},
      {"state", state},
      {"mediaPath", json::or_null(media_path)},
      {"currentTime", f64_or_null(current_time)},
      {"duration", f64_or_null(duration)},
      {"rate", f32_or_null(rate)},
      {"bufferingPercent", optional_f32(buffering_percent)},
      {"prepareStage", json::or_null(prepare_stage)},
      {"prepareProgress", optional_f32(prepare_progress)},
      {"downloadSpeedBps", optional_f64(download_speed_bps)},
      {"bufferedUntil", optional_f64(buffered_until)},
      {"lastError", json::or_null(last_error)},
      {"coreErrorCode", json::or_null(core_error_code)},
      {"coreErrorKind",
       core_error_code ? json::Value(std::string(core_error_kind(*core_error_code))) : json::Value(nullptr)},
      {"coreErrorText", json::or_null(core_error_text)},
      {"firstVideoFrame", first_video_frame},
      {"nativeVideoFrame", native_video_frame},
      {"firstAudioFrame", first_audio_frame},
      {"silentAudioOutput", silent_audio_output},
      {"audioOutputLost", audio_output_lost},
      {"activeQuality", write_active_quality(active_quality)},
      {"libraryPath", json::or_null(library_path)},
      {"message", json::or_null(message)},
      {"projection", write_projection()},
  };
}

}  // namespace ovidra::coreovra
