// A demuxer opened on a generated fixture, with the default configuration, for tests.
#pragma once

#include <memory>
#include <string>

#include "core/media/demuxer_context.h"
#include "core/media/tests/player_config.h"
#include "testing/paths/build_paths.h"

namespace ovra::media::testing {

// The name is joined with a slash, so it must be relative to the fixture directory.
inline std::string fixture(const std::string& name) {
    return ovidra::testing::build_path(OVIDRA_FIXTURE_DIR) + "/" + name;
}

// The destructor body closes the demuxer before the unique_ptr frees the context. It does so even
// if no open succeeded.
struct OpenDemuxer {
    std::unique_ptr<OvraDemuxerContext> context = std::make_unique<OvraDemuxerContext>();
    ~OpenDemuxer() { ovra_demuxer_close(context.get()); }
    int open(const std::string& url, const FfiCoreConfig& config) {
        // The open's code is passed on unchanged, 0 for success.
        return ovra_demuxer_open(context.get(), url.c_str(), &config);
    }
    OvraDemuxerContext* get() { return context.get(); }
    const FfiMediaInfo& info() const { return context->open.media_info; }
};

}  // namespace ovra::media::testing
