// Disc facts the player shows and stream choice uses: the title list and the selected playlist's
// chapters and duration, the stream languages libbluray knows per PID, the disc-authored primary
// audio PID, and the title probe of a local Blu-ray image that was not opened as a title stream.
//
// Threads: the thread that opens the demuxer or builds the media information; nothing here takes
// a lock. Nothing fails loudly: a missing fact leaves the record as it was (logged once).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/media/bluray/bluray_context.h"
#include "core/media/demuxer_context.h"

struct AVStream;
struct bd_title_info;

namespace ovra::media::bluray {

// After stream analysis of a local ".iso" that was not opened through libbluray: the disc
// titles, the main title and its chapters and duration.
void probe_bluray_titles(OvraDemuxerContext* demuxer, const char* url);
// Playlist number of libbluray's main title (relevant titles of 120 s first), 0 when none.
uint32_t bluray_resolve_main_title_playlist(BLURAY* bd);
// Rewrites the disc's title table from BDMV/PLAYLIST (first 256); the number of playlists found.
uint32_t bluray_populate_disc_titles_from_playlists(FfiDiscInfo& disc, BLURAY* bd);
// Fills the chapter table (at most 32) unless it already holds chapters.
void bluray_fill_media_chapters_from_playlist(FfiMediaInfo& media, const bd_title_info* info, const char* tag,
                                              uint32_t playlist);
// The language the playlist gives the stream (by PID, else by the stream's ordinal among distinct
// PIDs of its kind): 1 with out set, else 0 (out empty).
int bluray_find_audio_language(const bd_title_info* info, int pid, int ordinal, char* out, size_t size);
int bluray_find_subtitle_language(const bd_title_info* info, int pid, int ordinal, char* out, size_t size);
// The leading printable characters of a language field, at most 3.
void bluray_copy_lang_code(char* out, size_t size, const uint8_t* field);
// PID of the first clip's first audio stream, or -1; *stable is 1 when every clip starts with it.
int bluray_find_disc_authored_primary_audio_pid(const bd_title_info* info, int* stable);
// The selected playlist of an opened Blu-ray reader (free with bd_free_title_info), or NULL.
bd_title_info* bluray_get_selected_playlist_info(const OvraDemuxerContext* demuxer);
double bluray_get_duration(const BlurayStreamContext* ctx);
// The stream's language for the track tables: the playlist's for a Blu-ray title (info not
// NULL), else its "language" tag; at most 31 characters.
void bluray_stream_language(const bd_title_info* info, const AVStream* stream, int ordinal, char* out, size_t size);

}  // namespace ovra::media::bluray
