/*
 * Fills and adjusts the AVDictionary that an FFmpeg open receives. ovra_build_format_options
 * writes the base set from the configuration; the URL step and hold_connect_retries then change
 * entries of that set, so they have to run after it. apply_safety_options also works on an empty
 * dictionary and replaces earlier values of its keys. resume_connect_retries acts on the opened
 * AVIOContext instead. The CA path is the only shared state, guarded by a mutex.
 */
#include "core/media/format_options.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/dict.h>
#include <libavutil/opt.h>
}

#include <cstring>
#include <mutex>

#include "core/media/url_rules.h"
#include "core/media/log.h"

namespace ovra::media {

using ovra::log::kTagDemuxer;

bool non_empty(const char* text);

namespace {

std::mutex g_ca_mutex;
std::string g_ca_file;

}  // namespace

// Null and "" both count as not configured.
bool non_empty(const char* text) { return text && *text; }

void set_tls_ca_file(std::string path) {
    // Affects only option sets built afterwards; dictionaries already filled hold their own copy
    // of the path.
    std::lock_guard lock(g_ca_mutex);
    g_ca_file = std::move(path);
}

const char* protocol_whitelist_for(const char* url) {
    if (ovra_is_http_url(url)) return kNetworkProtocols;
    // The prefix match is case-sensitive and includes the colon; other URLs that are not HTTP get
    // the file-only list.
    return url && std::strncmp(url, "bluray:", 7) == 0 ? kBlurayFolderProtocols : kLocalProtocols;
}

void apply_safety_options(AVDictionary** options, const char* url) {
    if (!options) return;
    av_dict_set(options, "protocol_whitelist", protocol_whitelist_for(url), 0);
    if (!ovra_is_http_url(url)) return;
    av_dict_set(options, "tls_verify", "1", 0);
    // Held until av_dict_set has copied the string, so a concurrent set_tls_ca_file cannot change
    // it during the read.
    std::lock_guard lock(g_ca_mutex);
    if (!g_ca_file.empty()) av_dict_set(options, "ca_file", g_ca_file.c_str(), 0);
}

void ovra_apply_url_format_options(AVDictionary** options, const char* url, const FfiCoreConfig* config) {
    // An empty dictionary is a null pointer in FFmpeg, so nothing is applied before the base set
    // exists.
    if (!options || !*options || !url) return;
    if (url_is_segmented_manifest(url)) {
        // A null value deletes the key, here the "1" that the base set holds for seekable sources.
        av_dict_set(options, "multiple_requests", nullptr, 0);
        av_dict_set(options, "allowed_segment_extensions", "ALL", 0);
        av_dict_set(options, "allowed_extensions", "ALL", 0);
        av_dict_set(options, "extension_picky", "0", 0);
        av_dict_set(options, "http_persistent", "0", 0);
        av_dict_set(options, "http_multiple", "0", 0);
        av_dict_set(options, "seg_max_retry", "3", 0);
        OVRA_LOG(kInfo, kTagDemuxer,
                 "segmented manifest: persistent HTTP requests disabled; extensionless signed segments "
                 "allowed; reconnect policy retained");
        return;
    }
    // Reached only for URLs that are not manifests; the headers themselves stay in the dictionary.
    if (config && non_empty(config->http_headers)) {
        av_dict_set(options, "multiple_requests", nullptr, 0);
        OVRA_LOG(kInfo, kTagDemuxer,
                 "lease-bound direct file: persistent HTTP requests disabled; Range requests retain the "
                 "playback lease headers");
    }
}

void hold_connect_retries(AVDictionary** options) {
    // Only an existing entry is changed, so a configuration without reconnects does not gain the
    // key.
    if (options && av_dict_get(*options, "reconnect_on_network_error", nullptr, 0))
        av_dict_set(options, "reconnect_on_network_error", "0", 0);
}

void resume_connect_retries(AVIOContext* io, const FfiCoreConfig* config) {
    // The same threshold as in ovra_build_format_options, so retries are not turned on for a
    // configuration that never asked for them.
    if (!io || !config || config->reconnect_retries < 1) return;
    // A local input has no such option; nothing to resume there.
    av_opt_set(io, "reconnect_on_network_error", "1", AV_OPT_SEARCH_CHILDREN);
}

}  // namespace ovra::media

using ovra::media::non_empty;

extern "C" {

void ovra_build_format_options(AVDictionary** options, const FfiCoreConfig* config) {
    if (!options || !config) return;
    if (non_empty(config->user_agent)) av_dict_set(options, "user_agent", config->user_agent, 0);
    if (non_empty(config->cookies)) av_dict_set(options, "cookies", config->cookies, 0);
    if (non_empty(config->http_headers)) av_dict_set(options, "headers", config->http_headers, 0);
    // FFmpeg counts this in microseconds, so the limit is 30 s.
    av_dict_set(options, "rw_timeout", "30000000", 0);
    av_dict_set(options, "timeout", "30000000", 0);
    av_dict_set(options, "buffer_size", "4194304", 0);
    // With 0 retries none of the reconnect keys are set and FFmpeg's defaults apply.
    if (config->reconnect_retries >= 1) {
        av_dict_set(options, "reconnect", "1", 0);
        av_dict_set(options, "reconnect_streamed", "1", 0);
        av_dict_set(options, "reconnect_on_network_error", "1", 0);
        av_dict_set(options, "reconnect_on_http_error", "429,503,5xx", 0);
        av_dict_set(options, "reconnect_delay_max", "10", 0);
        av_dict_set_int(options, "reconnect_max_retries", config->reconnect_retries, 0);
    }
    // Seekable sources are probed with up to 2 MiB and 2 s of media; the others get 32 MiB and 10
    // s, and "seekable" set to 0 tells the HTTP layer not to seek.
    if (config->seekable) {
        av_dict_set(options, "multiple_requests", "1", 0);
        av_dict_set(options, "initial_request_size", "2097152", 0);
        av_dict_set(options, "short_seek_size", "2097152", 0);
        av_dict_set(options, "probesize", "2097152", 0);
        av_dict_set(options, "analyzeduration", "2000000", 0);
        av_dict_set(options, "fpsprobesize", "8", 0);
    } else {
        av_dict_set(options, "seekable", "0", 0);
        av_dict_set(options, "probesize", "33554432", 0);
        av_dict_set(options, "analyzeduration", "10000000", 0);
    }
}

void ovra_test_apply_url_format_options(AVDictionary** options, const char* url, const FfiCoreConfig* config) {
    ovra::media::ovra_apply_url_format_options(options, url, config);
}

}  // extern "C"
