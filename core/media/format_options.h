// The FFmpeg option sets of every open: the configuration's HTTP set (user agent, cookies,
// headers, timeouts, reconnects, probe sizes), the per-URL changes for manifests and
// lease-bound files, and the safety options no open goes without: a protocol whitelist
// (local: file; network: http, https, tls, tcp, crypto, hls; a "bluray:" URL also FFmpeg's
// bluray protocol, which in FFmpeg 5.1 only chooses among playlists of 180 s or more) and
// verified TLS certificates.
#pragma once

#include <string>

#include "core/include/ovidra_core.h"

struct AVDictionary;
struct AVIOContext;

namespace ovra::media {

inline constexpr const char* kLocalProtocols = "file";
inline constexpr const char* kBlurayFolderProtocols = "file,bluray";
inline constexpr const char* kNetworkProtocols = "http,https,tls,tcp,crypto,hls";

void ovra_apply_url_format_options(AVDictionary** options, const char* url, const FfiCoreConfig* config);
// A refused connection, a host that does not resolve or cannot be reached: the open itself ends
// at once, while FFmpeg's reconnect ladder (0, 1, 3, 7 s) stays for a source that was flowing.
// hold_connect_retries turns the connection retries of an open's options off; once the input is
// open, resume_connect_retries turns them on again on its HTTP layer when the configuration asks
// for reconnects. Reading errors of an open input keep their own retries throughout.
void hold_connect_retries(AVDictionary** options);
void resume_connect_retries(AVIOContext* io, const FfiCoreConfig* config);
// protocol_whitelist for the URL's kind, and certificate verification for network URLs.
void apply_safety_options(AVDictionary** options, const char* url);
const char* protocol_whitelist_for(const char* url);

// A CA bundle that network opens trust instead of the system store (tests use the loopback
// fake's CA). Empty restores the system store. Process-wide.
void set_tls_ca_file(std::string path);

}  // namespace ovra::media
