/*
 * Chooses how an opened video stream leaves the core and ties the opened source to that choice.
 * plan_open_route captures the core's readiness, builds a plan from it and may arm the bypass.
 * commit_open_route then hands that same plan back with the source id, so a change in capability
 * or readiness since planning fails the open. Both discard the open candidate on failure, so the
 * caller only has to pass the code on.
 */
#include "core/engine/dolby_vision/compressed_dv_open.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include "core/engine/open_candidate.h"
#include "core/engine/player.h"
#include "core/engine/video_selection.h"
#include "core/media/log.h"

namespace ovra::engine::dv {
namespace {

int32_t fail(OvraPlayer* p, int32_t code, const char* message) {
    discard_open_candidate(p);
    ovra_fire_error(p, code, message);
    return code;
}

}  // namespace

const char* open_media_identity(const char* url, const FfiOpenContext* context) {
    if (context && context->content_identity && context->content_identity[0]) return context->content_identity;
    return url;
}

int32_t plan_open_route(OvraPlayer* p, const char* media_identity, OpenRoute* route) {
    *route = OpenRoute{};
    const AVStream* video = selected_video_stream(p);
    // A forced bypass counts as profile 5 whatever the stream says, and even when no video stream
    // is selected.
    const bool profile5 =
        (video && ovra_is_dolby_vision_profile5_stream(video) == 1) || p->dv.force_video_bypass.load() != 0;
    CompressedDvCoreReadiness readiness{};
    if (!ovra_compressed_dv_capture_core_readiness(p, &readiness)) {
        discard_open_candidate(p);
        return OVRA_ERR_FAILED;
    }
    route->plan = ovra_compressed_dv_make_open_plan(p, profile5 ? 1 : 0, &readiness, media_identity);
    // Without video the plan is still filled in, since commit needs it, but nothing is bypassed.
    if (!video) return 0;
    const CompressedDvOpenPlan& plan = route->plan;
    const bool host_takes = p->config.host_takes_compressed_dv != 0;
    if (plan.typed && profile5 && plan.plan_kind != kPlanSystemA && plan.plan_kind != kPlanMetal)
        return fail(p, OVRA_ERR_UNSUPPORTED, "No supported Dolby Vision Profile 5 output leg");
    if (plan.typed && plan.plan_kind == kPlanSystemA) {
        // A typed System-A plan without a receiver for its packets fails the open, whereas the
        // untyped case below just leaves the bypass off.
        if (!host_takes || !readiness.compressed_packet_callback)
            return fail(p, OVRA_ERR_UNSUPPORTED, "Dolby Vision system leg is missing its compressed output callback");
        route->bypass = true;
    } else if (!plan.typed && profile5 && host_takes && readiness.compressed_packet_callback) {
        route->bypass = true;
    }
    route->metal_log = plan.typed && plan.plan_kind == kPlanMetal;
    if (!route->bypass) return 0;
    p->dv.bypass_armed.store(1);
    // No decoder will run for this stream; commit reads this flag again and passes it on.
    p->video_working.store(0);
    OVRA_LOG(kInfo, ovra::log::kTagPlayer,
             "video decode-bypass armed: DV profile 5 compressed packets route to platform leaf (codec=%d %dx%d)",
             static_cast<int>(video->codecpar->codec_id), video->codecpar->width, video->codecpar->height);
    return 0;
}

int32_t commit_open_route(OvraPlayer* p, const OpenRoute& route, int64_t source_id, const char* media_identity) {
    if (ovra_compressed_dv_commit_open_plan(p, &route.plan, source_id, route.bypass ? 1 : 0,
                                            p->video_working.load() ? 1 : 0, media_identity))
        return 0;
    return fail(p, OVRA_ERR_FAILED,
                "Dolby Vision capability or Core output readiness changed while opening its physical leg");
}

}  // namespace ovra::engine::dv

extern "C" {

int32_t ovra_test_force_video_bypass(OvraPlayer* player, int32_t mode) {
    if (!player) return OVRA_ERR_INVALID;
    player->dv.force_video_bypass.store(mode ? 1 : 0);
    return 0;
}

}  // extern "C"
