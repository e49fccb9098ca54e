/*
 * libOvidraCore: media access — logging, playback policy and names, the demuxer, source
 * access, colour metadata, the seek machinery, Blu-ray, SACD and HEVC services.
 *
 * A C header, included by ovidra_core.h. Every record here crosses the library boundary by
 * value or by pointer and carries no version header: host and library must agree on the
 * layouts below (little-endian, offsets in bytes, pinned by OVRA_LAYOUT). Reserved bytes are
 * always zero.
 *
 * Results are OVRA_OK or a fixed negative number (OVRA_ERR_* in ovidra_core.h), named at each
 * function. The admission checks answer their own reason numbers (0 admitted), named by
 * their name functions; yes/no functions answer 1 or 0.
 *
 * Ownership: every pointer handed in is read during the call only; records written through
 * an out pointer are the caller's. Name functions return static texts that live for the
 * process.
 *
 * Threads: the demuxer functions run on the player's control thread (open, close) or its read
 * thread (read, seek, header changes). The name, language and policy functions are pure and
 * may be called from any thread. ovra_demuxer_abort_prefetch may be called from any thread.
 */
#ifndef OVIDRA_CORE_MEDIA_H
#define OVIDRA_CORE_MEDIA_H

#include <stddef.h>
#include <stdint.h>

#include "ovidra_core_export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OvraPlayer OvraPlayer;
/* The player's demuxer state; owned by the player, opaque to hosts. */
typedef struct OvraDemuxerContext OvraDemuxerContext;
struct FfiCoreConfig;
struct FfiOpenContext;
struct AVFormatContext;
struct AVFrame;
struct AVCodecParameters;
struct AVPacket;
struct AVDictionary;
struct AVIOContext;

/* ==== Logging =============================================================================
 * One process-wide logger. Every record goes to the system log on the calling thread; with a
 * host callback set it is also queued (at most 1,024) and delivered on one detached dispatch
 * thread, never on the logging thread and never with a core lock held. Levels: 0 and 1 error,
 * 2 warning, 3 information (the default threshold), 4 debug. Messages are cut at 1,023
 * characters, tags at 63. Tags name the component: "Player", "Demuxer", "Profile", ... */

/* level, tag and message are valid only during the call. */
typedef void (*ovra_log_callback_fn)(int32_t level, const char* tag, const char* message, void* user_data);

/* Logs one record at level (0 .. 4) under tag (the component, e.g. "Player"); printf-style.
 * Records above the threshold are skipped without formatting. Any thread; never blocks on the
 * host (the host copy is queued). */
OVRA_API void ovra_log_internal(int32_t level, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
/* Installs the process-wide host log callback with its user_data (NULL removes it). Queued
 * records for the old callback are discarded; when this returns the old callback is no longer
 * running (unless called from inside it). Any thread. */
OVRA_API void ovra_set_log_callback(ovra_log_callback_fn callback, void* user_data);
/* Sets the process-wide threshold: records with a level above it are skipped (default 3,
 * information). Any thread. */
OVRA_API void ovra_set_log_level(int32_t level);
/* Blocks until every queued record was delivered to the host callback; returns at once when
 * called from inside the callback. */
OVRA_API void ovra_log_dispatch_flush(void);

/* ==== Media information =====================================================================
 * Filled by the demuxer at open; hosts read a copy through ovra_get_media_info. INT32_MIN
 * marks "no value" in the auto-select fields. */

#define OVRA_MEDIA_MAX_AUDIO_TRACKS 16
#define OVRA_MEDIA_MAX_SUBTITLE_TRACKS 64
#define OVRA_MEDIA_MAX_CHAPTERS 32

/* Why a track was chosen (audioAutoSelectReason / subtitleAutoSelectReason). */
enum {
    OVRA_SELECT_NONE = 1,               /* nothing chosen (or selection switched off) */
    OVRA_SELECT_PREFERRED_INDEX = 2,    /* the configured stream index */
    OVRA_SELECT_PREFERRED_LANGUAGE = 3, /* the best track matches the preferred language */
    OVRA_SELECT_DISC_PRIMARY = 4,       /* the disc's authored primary track */
    OVRA_SELECT_RANKED = 5,             /* the best of the ranking */
    OVRA_SELECT_DISC_SKIPPED = 6,       /* a disc subtitle was found but not applied */
    OVRA_SELECT_STREAM_ORDER = 7,       /* no disposition facts; media score and order */
    OVRA_SELECT_FFMPEG_BEST = 8         /* the demuxer library's own best stream */
};

/* How the selected track came to be chosen (audioSelectionStatus / subtitleSelectionStatus). */
enum {
    OVRA_SELECTION_AUTOMATIC = 1, /* chosen by the open */
    OVRA_SELECTION_BY_HOST = 2,   /* the host selected it */
    OVRA_SELECTION_FALLBACK = 3,  /* a Blu-ray audio fallback reopened the decoder on it */
    OVRA_SELECTION_RESTORED = 4,  /* the previous selection was restored */
    OVRA_SELECTION_DISABLED = 5   /* nothing selected */
};

/* Why the video stream was chosen (videoAutoSelectReason). */
enum { OVRA_VIDEO_SELECT_NORMAL = 1, OVRA_VIDEO_SELECT_BLURAY_AREA = 2 /* Blu-ray area override */ };

/* Selected-choice quadruple: stream index, ordinal among streams of its type, score, tier. */
typedef struct FfiTrackChoice {
    int32_t stream_index;
    int32_t ordinal;
    int32_t score;
    int32_t tier;
} FfiTrackChoice;

/* One audio stream of the media information (the first 16 of the container). Texts are
 * NUL-terminated UTF-8, cut to the array. */
typedef struct FfiAudioTrackInfo {
    char title[128]; /* the "title" tag, else the language */
    char language[32];
    char codecName[32];
    int32_t codecId; /* FFmpeg codec id */
    int32_t channels;
    int32_t sampleRate;
    int32_t index; /* ordinal among audio streams */
    int32_t streamIndex;
    uint8_t isDefault;
    uint8_t isOriginal;
    uint8_t isDub;
    uint8_t isDiscAuthoredPrimary;
    uint8_t isAuxiliary;          /* commentary, hearing/visual impaired, clean effects, descriptions */
    uint8_t isCompatibleFallback; /* AAC, AC-3 or E-AC-3 with more than one channel */
    uint8_t selected;
    uint8_t reserved0;
    int32_t autoSelectRank; /* 0 = best; -1 beyond the 64 ranked candidates */
    int32_t autoSelectLanguageTier;
    int32_t autoSelectScore;
    uint8_t isAutoSelectCandidate;
    uint8_t reserved1[3];
} FfiAudioTrackInfo;

/* One subtitle stream of the media information (the first 64). stableTrackId and
 * stableTrackHash identify the track across reopens and new media information. */
typedef struct FfiSubtitleTrackInfo {
    char title[128]; /* the "title" tag, else the language */
    char language[32];
    int32_t codecId;
    uint8_t bitmap; /* DVD, DVB, XSUB or PGS */
    uint8_t reserved0[3];
    int32_t index; /* ordinal among subtitle streams */
    int32_t streamIndex;
    int32_t stableTrackId; /* container track id, or the stream index */
    uint8_t reserved1[4];
    uint64_t stableTrackHash; /* FNV-1a of id, codec, language and title; never 0 */
    uint8_t isDefault;
    uint8_t isForced;
    uint8_t isAuxiliaryDefault;
    uint8_t selected;
    int32_t autoSelectRank;
    int32_t autoSelectLanguageTier;
    int32_t autoSelectScore;
    uint8_t isAutoSelectCandidate;
    uint8_t reserved2[7];
} FfiSubtitleTrackInfo;

/* One chapter (the first 32); ovra_seek_to_chapter takes its index. */
typedef struct FfiChapterInfo {
    int32_t index; /* 0-based */
    char title[128];
    uint8_t reserved0[4];
    double startTime; /* seconds */
    double duration;  /* seconds, never negative */
} FfiChapterInfo;

/* What the open found: video facts, the audio and subtitle tables with the automatic
 * choices, colour and Dolby Vision facts, chapters. 22,696 bytes; hosts get copies (slot 7,
 * ovra_get_media_info). */
typedef struct FfiMediaInfo {
    int32_t width;
    int32_t height;
    double duration; /* seconds, 0 when unknown */
    int32_t videoCodecId;
    int32_t videoSelectedStreamIndex;
    int32_t videoAutoSelectReason; /* OVRA_VIDEO_SELECT_* */
    uint8_t reserved0[4];
    int64_t videoAutoSelectArea;
    int32_t audioCodecId;
    int32_t audioSampleRate;
    int32_t audioChannels;
    int32_t audioTrackCount;    /* every audio stream, may exceed 16 */
    int32_t audioSelectedIndex; /* ordinal, -1 none */
    FfiTrackChoice audioAutoSelectChoice;
    uint32_t audioAutoSelectReason;
    int32_t audioSelectionStatus; /* OVRA_SELECTION_* */
    uint8_t discPrimaryAudioKnown;
    uint8_t discPrimaryAudioStable;
    uint8_t audioNoFlaggedTrack;
    uint8_t reserved1;
    FfiAudioTrackInfo audioTracks[OVRA_MEDIA_MAX_AUDIO_TRACKS];
    int32_t subtitleTrackCount;    /* every subtitle stream, may exceed 64 */
    int32_t subtitleSelectedIndex; /* ordinal, -1 none */
    FfiTrackChoice subtitleAutoSelectChoice;
    uint32_t subtitleAutoSelectReason;
    uint8_t subtitleDiscSkip;
    uint8_t reserved2[3];
    FfiTrackChoice subtitleSkippedChoice;
    int32_t subtitleSelectionStatus; /* OVRA_SELECTION_* */
    uint8_t reserved3[4];
    FfiSubtitleTrackInfo subtitleTracks[OVRA_MEDIA_MAX_SUBTITLE_TRACKS];
    double videoFps;
    int32_t fieldOrder; /* FFmpeg AVFieldOrder */
    uint8_t reserved4[4];
    int64_t fileSize;
    int32_t colorPrimaries; /* FFmpeg enumerations */
    int32_t colorTransfer;
    int32_t colorSpace;
    int32_t colorRange;
    uint8_t doviPresent;
    uint8_t reserved5[3];
    uint32_t doviProfile;
    uint32_t doviLevel;
    uint8_t doviRpuPresent;
    uint8_t doviElPresent;
    uint8_t doviBlPresent;
    uint8_t reserved6;
    uint32_t doviBlSignalCompatibilityId;
    int32_t chapterCount; /* 0 to 32 */
    FfiChapterInfo chapters[OVRA_MEDIA_MAX_CHAPTERS];
    uint8_t mkvChapterValidationPresent; /* Matroska or WebM source */
    uint8_t reserved7[3];
    int32_t mkvChapterSourceCount;
    int32_t mkvChapterTitleCount;
    int32_t mkvChapterInvalidCount;
    int32_t mkvChapterOrderViolations;
    uint8_t reserved8[4];
} FfiMediaInfo;

OVRA_LAYOUT(sizeof(FfiAudioTrackInfo) == 236, "FfiAudioTrackInfo size");
OVRA_LAYOUT(offsetof(FfiAudioTrackInfo, codecId) == 192, "FfiAudioTrackInfo.codecId");
OVRA_LAYOUT(offsetof(FfiAudioTrackInfo, isDefault) == 212, "FfiAudioTrackInfo.isDefault");
OVRA_LAYOUT(offsetof(FfiAudioTrackInfo, autoSelectRank) == 220, "FfiAudioTrackInfo.autoSelectRank");
OVRA_LAYOUT(offsetof(FfiAudioTrackInfo, isAutoSelectCandidate) == 232, "FfiAudioTrackInfo.isAutoSelectCandidate");
OVRA_LAYOUT(sizeof(FfiSubtitleTrackInfo) == 216, "FfiSubtitleTrackInfo size");
OVRA_LAYOUT(offsetof(FfiSubtitleTrackInfo, bitmap) == 164, "FfiSubtitleTrackInfo.bitmap");
OVRA_LAYOUT(offsetof(FfiSubtitleTrackInfo, index) == 168, "FfiSubtitleTrackInfo.index");
OVRA_LAYOUT(offsetof(FfiSubtitleTrackInfo, stableTrackHash) == 184, "FfiSubtitleTrackInfo.stableTrackHash");
OVRA_LAYOUT(offsetof(FfiSubtitleTrackInfo, isDefault) == 192, "FfiSubtitleTrackInfo.isDefault");
OVRA_LAYOUT(offsetof(FfiSubtitleTrackInfo, autoSelectRank) == 196, "FfiSubtitleTrackInfo.autoSelectRank");
OVRA_LAYOUT(offsetof(FfiSubtitleTrackInfo, isAutoSelectCandidate) == 208, "FfiSubtitleTrackInfo.isAutoSelectCandidate");
OVRA_LAYOUT(sizeof(FfiChapterInfo) == 152, "FfiChapterInfo size");
OVRA_LAYOUT(offsetof(FfiChapterInfo, startTime) == 136, "FfiChapterInfo.startTime");
OVRA_LAYOUT(sizeof(FfiMediaInfo) == 22696, "FfiMediaInfo size");
OVRA_LAYOUT(offsetof(FfiMediaInfo, videoAutoSelectArea) == 32, "FfiMediaInfo.videoAutoSelectArea");
OVRA_LAYOUT(offsetof(FfiMediaInfo, audioCodecId) == 40, "FfiMediaInfo.audioCodecId");
OVRA_LAYOUT(offsetof(FfiMediaInfo, audioAutoSelectChoice) == 60, "FfiMediaInfo.audioAutoSelectChoice");
OVRA_LAYOUT(offsetof(FfiMediaInfo, audioAutoSelectReason) == 76, "FfiMediaInfo.audioAutoSelectReason");
OVRA_LAYOUT(offsetof(FfiMediaInfo, discPrimaryAudioKnown) == 84, "FfiMediaInfo.discPrimaryAudioKnown");
OVRA_LAYOUT(offsetof(FfiMediaInfo, audioTracks) == 88, "FfiMediaInfo.audioTracks");
OVRA_LAYOUT(offsetof(FfiMediaInfo, subtitleTrackCount) == 3864, "FfiMediaInfo.subtitleTrackCount");
OVRA_LAYOUT(offsetof(FfiMediaInfo, subtitleAutoSelectReason) == 3888, "FfiMediaInfo.subtitleAutoSelectReason");
OVRA_LAYOUT(offsetof(FfiMediaInfo, subtitleDiscSkip) == 3892, "FfiMediaInfo.subtitleDiscSkip");
OVRA_LAYOUT(offsetof(FfiMediaInfo, subtitleSkippedChoice) == 3896, "FfiMediaInfo.subtitleSkippedChoice");
OVRA_LAYOUT(offsetof(FfiMediaInfo, subtitleSelectionStatus) == 3912, "FfiMediaInfo.subtitleSelectionStatus");
OVRA_LAYOUT(offsetof(FfiMediaInfo, subtitleTracks) == 3920, "FfiMediaInfo.subtitleTracks");
OVRA_LAYOUT(offsetof(FfiMediaInfo, videoFps) == 17744, "FfiMediaInfo.videoFps");
OVRA_LAYOUT(offsetof(FfiMediaInfo, fileSize) == 17760, "FfiMediaInfo.fileSize");
OVRA_LAYOUT(offsetof(FfiMediaInfo, colorPrimaries) == 17768, "FfiMediaInfo.colorPrimaries");
OVRA_LAYOUT(offsetof(FfiMediaInfo, doviPresent) == 17784, "FfiMediaInfo.doviPresent");
OVRA_LAYOUT(offsetof(FfiMediaInfo, doviProfile) == 17788, "FfiMediaInfo.doviProfile");
OVRA_LAYOUT(offsetof(FfiMediaInfo, doviRpuPresent) == 17796, "FfiMediaInfo.doviRpuPresent");
OVRA_LAYOUT(offsetof(FfiMediaInfo, doviBlSignalCompatibilityId) == 17800, "FfiMediaInfo.doviBlSignalCompatibilityId");
OVRA_LAYOUT(offsetof(FfiMediaInfo, chapterCount) == 17804, "FfiMediaInfo.chapterCount");
OVRA_LAYOUT(offsetof(FfiMediaInfo, chapters) == 17808, "FfiMediaInfo.chapters");
OVRA_LAYOUT(offsetof(FfiMediaInfo, mkvChapterValidationPresent) == 22672, "FfiMediaInfo.mkvChapterValidationPresent");
OVRA_LAYOUT(offsetof(FfiMediaInfo, mkvChapterSourceCount) == 22676, "FfiMediaInfo.mkvChapterSourceCount");
OVRA_LAYOUT(offsetof(FfiMediaInfo, mkvChapterOrderViolations) == 22688, "FfiMediaInfo.mkvChapterOrderViolations");

/* ==== Disc information ======================================================================
 * The disc kind and, for Blu-ray, the playlists seen while choosing the title. */

enum { OVRA_DISC_NONE = 0, OVRA_DISC_DVD = 1, OVRA_DISC_BLURAY = 2 };
#define OVRA_DISC_MAX_TITLES 256

/* One Blu-ray playlist seen while choosing the title. */
typedef struct FfiDiscTitle {
    uint32_t index; /* playlist number (BDMV/PLAYLIST/nnnnn.mpls) */
    uint8_t reserved0[4];
    double duration; /* seconds */
    int32_t chapter_count;
    int32_t angle_count;
    char name[128]; /* "Playlist %05u" */
} FfiDiscTitle;

/* The disc kind and its titles; delivered to slot 9 for a disc and read by
 * ovra_get_disc_info. */
typedef struct FfiDiscInfo {
    int32_t disc_type;     /* OVRA_DISC_* */
    int32_t title_count;   /* valid entries in titles, 0 to 256 */
    int32_t current_title; /* selected playlist number, -1 none */
    uint8_t reserved0[4];
    FfiDiscTitle titles[OVRA_DISC_MAX_TITLES];
} FfiDiscInfo;

OVRA_LAYOUT(sizeof(FfiDiscTitle) == 152, "FfiDiscTitle size");
OVRA_LAYOUT(offsetof(FfiDiscTitle, duration) == 8, "FfiDiscTitle.duration");
OVRA_LAYOUT(offsetof(FfiDiscTitle, name) == 24, "FfiDiscTitle.name");
OVRA_LAYOUT(sizeof(FfiDiscInfo) == 38928, "FfiDiscInfo size");
OVRA_LAYOUT(offsetof(FfiDiscInfo, titles) == 16, "FfiDiscInfo.titles");

/* ==== Playback profiles and policy ==========================================================
 * After an open the medium is classified into a playback profile; the records below derive
 * from it, the media information and the configuration. Name functions map 1..n to static
 * texts and anything else to "unknown". */

enum {
    OVRA_PROFILE_NONE = 0,
    OVRA_PROFILE_GENERIC_FILE = 1,
    OVRA_PROFILE_MATROSKA_FILE = 2,
    OVRA_PROFILE_GENERIC_MPEGTS = 3,
    OVRA_PROFILE_GENERIC_ISO_OFFSET = 4,
    OVRA_PROFILE_DVD_ISO_PS = 5,
    OVRA_PROFILE_BLURAY_PLAYLIST_TS = 6,
    OVRA_PROFILE_BLURAY_CLIP_FALLBACK_TS = 7,
    OVRA_PROFILE_SACD_ISO_AUDIO = 8,
    OVRA_PROFILE_HYBRID_SACD_ISO_AUDIO = 9
};

/* The model fields of the capability matrix. */
enum {
    OVRA_TIMING_FILE_LOCAL_PTS = 1,
    OVRA_TIMING_TRANSPORT_PTS = 2,
    OVRA_TIMING_DISC_TITLE_LOCAL = 3,
    OVRA_TIMING_AUDIO_FRAME_INDEXED = 4
};
enum {
    OVRA_SEEK_MODEL_KEYFRAME = 1,
    OVRA_SEEK_MODEL_TRANSPORT_PREROLL = 2,
    OVRA_SEEK_MODEL_DISC_PLAYLIST_PREROLL = 3,
    OVRA_SEEK_MODEL_AUDIO_FRAME_EXACT = 4,
    OVRA_SEEK_MODEL_DISABLED = 5
};
enum {
    OVRA_AUDIO_MODEL_STANDARD = 1,
    OVRA_AUDIO_MODEL_DTS_FAMILY = 2,
    OVRA_AUDIO_MODEL_TRUEHD_FAMILY = 3,
    OVRA_AUDIO_MODEL_DSD_RAW = 4,
    OVRA_AUDIO_MODEL_DST_COMPRESSED = 5
};
enum {
    OVRA_VIDEO_MODEL_H264 = 1,
    OVRA_VIDEO_MODEL_HEVC = 2,
    OVRA_VIDEO_MODEL_MPEG2 = 3,
    OVRA_VIDEO_MODEL_VC1 = 4,
    OVRA_VIDEO_MODEL_AV1 = 5,
    OVRA_VIDEO_MODEL_VP9 = 6,
    OVRA_VIDEO_MODEL_OTHER = 7
};
enum {
    OVRA_SUBTITLE_MODEL_NONE = 1,
    OVRA_SUBTITLE_MODEL_TEXT = 2,
    OVRA_SUBTITLE_MODEL_BITMAP = 3,
    OVRA_SUBTITLE_MODEL_MIXED = 4
};
enum {
    OVRA_NETWORK_MODEL_LOCAL = 1,
    OVRA_NETWORK_MODEL_SHARED_IO = 2,
    OVRA_NETWORK_MODEL_EXPLICIT_RANGE = 3,
    OVRA_NETWORK_MODEL_RANGE_PREFETCH = 4, /* explicit range + prefetch */
    OVRA_NETWORK_MODEL_LINEAR = 5
};

/* What the open medium allows: its classification (the model fields, named by the
 * ovra_playback_*_name functions) and can* flags (1 = allowed). */
typedef struct FfiPlaybackCapabilityMatrix {
    int32_t profile;
    int32_t containerClass; /* 1 generic_file ... 13 generic_iso_offset */
    int32_t timingModel;    /* OVRA_TIMING_* */
    int32_t seekModel;      /* OVRA_SEEK_MODEL_* */
    int32_t audioModel;     /* OVRA_AUDIO_MODEL_* */
    int32_t videoModel;     /* OVRA_VIDEO_MODEL_* */
    int32_t subtitleModel;  /* OVRA_SUBTITLE_MODEL_* */
    int32_t networkModel;   /* OVRA_NETWORK_MODEL_* */
    uint8_t canOpen;
    uint8_t canPlay;
    uint8_t canSeek;
    uint8_t canResume;
    uint8_t canSwitchAudioTrack;
    uint8_t canSwitchSubtitleTrack;
    uint8_t canChangeRate;
    uint8_t canBackgroundResume;
    uint8_t supportsRemoteHttp;
    uint8_t reserved0[3];
} FfiPlaybackCapabilityMatrix;

/* What the host's interface should offer for the open medium; every field 1 = yes. */
typedef struct FfiPlaybackInteractionPolicy {
    uint8_t defaultEnableSubtitle;
    uint8_t defaultAutoSelectSubtitle;
    uint8_t preferBilingualSubtitle;
    uint8_t preferChineseSubtitle;
    uint8_t preserveAudioWhenBackgrounded;
    uint8_t suspendVideoWhenBackgrounded;
    uint8_t preferPictureInPicture;
    uint8_t persistResumeHistory;
    uint8_t exposeChapterNavigation;
    uint8_t exposeAudioTrackManagement;
    uint8_t exposeSubtitleTrackManagement;
    uint8_t reserved0[5];
} FfiPlaybackInteractionPolicy;

/* The semantics of the render contract. */
enum {
    OVRA_CONTAINER_SEMANTIC_FILE = 1,
    OVRA_CONTAINER_SEMANTIC_MATROSKA = 2,
    OVRA_CONTAINER_SEMANTIC_TRANSPORT = 3,
    OVRA_CONTAINER_SEMANTIC_DVD_ISO = 4,
    OVRA_CONTAINER_SEMANTIC_BLURAY = 5,
    OVRA_CONTAINER_SEMANTIC_SACD = 6
};
enum {
    OVRA_DISPLAY_SEMANTIC_SDR = 1,
    OVRA_DISPLAY_SEMANTIC_HDR10 = 2, /* PQ */
    OVRA_DISPLAY_SEMANTIC_DOLBY_VISION = 3,
    OVRA_DISPLAY_SEMANTIC_HLG = 4,
    OVRA_DISPLAY_SEMANTIC_TRANSPORT = 5,
    OVRA_DISPLAY_SEMANTIC_SACD = 6
};

/* How the open medium is to be rendered: container and display semantics, Dolby Vision
 * facts and the HDR and bitmap-subtitle paths (flags 1 = yes). */
typedef struct FfiPlaybackRenderContract {
    int32_t containerSemantic; /* OVRA_CONTAINER_SEMANTIC_* */
    int32_t displaySemantic;   /* OVRA_DISPLAY_SEMANTIC_* */
    int32_t dolbyVisionProfile;
    int32_t dolbyVisionBlSignalCompatibilityId;
    uint8_t allowControlledHdrSdrFallback;
    uint8_t preferDisplayLayerExtendedDynamicRangeContent;
    uint8_t preferPureOriginalHdrPath;
    uint8_t preferDolbyVisionOriginalPath;
    uint8_t forceOriginalHdrColorMetadataOverride;
    uint8_t hasBitmapSubtitleTracks;
    uint8_t selectedSubtitleTrackIsBitmap;
    uint8_t requiresHdrBitmapSubtitleCompositionContract;
} FfiPlaybackRenderContract;

/* Audio lead caps while a remote HDR MP4 warms up (enabled = 1 applies them). */
typedef struct RemoteHdrMp4WarmupPolicy {
    uint8_t enabled;
    uint8_t reserved0[7];
    double first_audio_lead_cap_seconds; /* 0.6 */
    double audio_lead_cap_seconds;       /* 0.8 */
    double carried_seconds;              /* 0.8, for its consumers */
} RemoteHdrMp4WarmupPolicy;

/* The synchronisation policy the engine reads on every timing decision. Fields are named by
 * their byte offset; the engine's readers give them their meaning. Flags are 0 or 1, times
 * in seconds.
 *
 * The seek preroll facts, where the engine reads them:
 *   - anchored preroll: byte 7 (output_reanchor); a transport timeline with it holds preroll
 *     frames until their anchor resolves;
 *   - audio-preroll packet-skip: byte 8 (audio_emit_after_preroll); the audio preroll seconds
 *     are offset 48 (seek_preroll), and the audio emit target is the seek target minus them;
 *   - the two audio-preroll-disable flags: bytes 9 and 10; with the transport and Blu-ray flags
 *     all four set, a seek preroll never waits for audio;
 *   - audio follows the video preroll: byte 11;
 *   - the default preroll is offset 32 and the deep (remote Blu-ray) seek preroll offset 40;
 *   - no profile disables the video preroll, so no byte carries that fact. */
typedef struct SyncPolicy {
    int32_t profile;                    /* 0 */
    uint8_t transport;                  /* 4: profiles 3, 6, 7 */
    uint8_t bluray;                     /* 5: profiles 6, 7 */
    uint8_t sacd;                       /* 6: profiles 8, 9 */
    uint8_t output_reanchor;            /* 7: profiles 3, 6, 7 */
    uint8_t audio_emit_after_preroll;   /* 8: the audio emit target after a seek is target - seek_preroll */
    uint8_t flag9;                      /* 9: audio preroll disabled (profiles 6, 7) */
    uint8_t flag10;                     /* 10: audio preroll disabled for the disc (profiles 6, 7) */
    uint8_t flag11;                     /* 11: audio follows the video preroll */
    uint8_t interlaced_transport;       /* 12 */
    uint8_t constrained_video_pipeline; /* 13 */
    uint8_t reserved0[2];
    int32_t cpu_count;       /* 16 */
    int32_t memory_mb;       /* 20 */
    int32_t decoder_threads; /* 24 */
    uint8_t reserved1[4];
    double d32;
    double d40;
    double seek_preroll; /* 48 */
    double d56;
    double d64;
    double d72;
    int32_t i80, i84, i88, i92, i96, i100;
    double d104, d112, d120, d128, d136, d144;
    uint8_t flag152;
    uint8_t reserved2[7];
    double d160, d168, d176;
    uint8_t flag184, flag185, flag186;
    uint8_t reserved3[5];
    double d192, d200;
    int32_t i208, i212;
    double d216, d224, d232, d240, d248, d256, d264, d272, d280;
    int32_t i288, i292;
    double d296;
    uint8_t flag304; /* 304: the remote Blu-ray first-video audio gate (the read thread) */
    uint8_t reserved4[7];
    double d312, d320, d328, d336, d344;
    int32_t i352;
    uint8_t reserved5[4];
    double d360, d368, d376, d384;
    int32_t i392;
    uint8_t flag396;
    uint8_t reserved6[3];
} SyncPolicy;

OVRA_LAYOUT(sizeof(FfiPlaybackCapabilityMatrix) == 44, "FfiPlaybackCapabilityMatrix size");
OVRA_LAYOUT(offsetof(FfiPlaybackCapabilityMatrix, canOpen) == 32, "FfiPlaybackCapabilityMatrix.canOpen");
OVRA_LAYOUT(offsetof(FfiPlaybackCapabilityMatrix, supportsRemoteHttp) == 40,
            "FfiPlaybackCapabilityMatrix.supportsRemoteHttp");
OVRA_LAYOUT(sizeof(FfiPlaybackInteractionPolicy) == 16, "FfiPlaybackInteractionPolicy size");
OVRA_LAYOUT(offsetof(FfiPlaybackInteractionPolicy, exposeSubtitleTrackManagement) == 10,
            "FfiPlaybackInteractionPolicy.exposeSubtitleTrackManagement");
OVRA_LAYOUT(sizeof(FfiPlaybackRenderContract) == 24, "FfiPlaybackRenderContract size");
OVRA_LAYOUT(offsetof(FfiPlaybackRenderContract, allowControlledHdrSdrFallback) == 16,
            "FfiPlaybackRenderContract.allowControlledHdrSdrFallback");
OVRA_LAYOUT(offsetof(FfiPlaybackRenderContract, requiresHdrBitmapSubtitleCompositionContract) == 23,
            "FfiPlaybackRenderContract.requiresHdr...");
OVRA_LAYOUT(sizeof(RemoteHdrMp4WarmupPolicy) == 32, "RemoteHdrMp4WarmupPolicy size");
OVRA_LAYOUT(sizeof(SyncPolicy) == 400, "SyncPolicy size");
OVRA_LAYOUT(offsetof(SyncPolicy, interlaced_transport) == 12, "SyncPolicy.interlaced_transport");
OVRA_LAYOUT(offsetof(SyncPolicy, cpu_count) == 16, "SyncPolicy.cpu_count");
OVRA_LAYOUT(offsetof(SyncPolicy, decoder_threads) == 24, "SyncPolicy.decoder_threads");
OVRA_LAYOUT(offsetof(SyncPolicy, d32) == 32, "SyncPolicy.d32");
OVRA_LAYOUT(offsetof(SyncPolicy, seek_preroll) == 48, "SyncPolicy.seek_preroll");
OVRA_LAYOUT(offsetof(SyncPolicy, i80) == 80, "SyncPolicy.i80");
OVRA_LAYOUT(offsetof(SyncPolicy, d104) == 104, "SyncPolicy.d104");
OVRA_LAYOUT(offsetof(SyncPolicy, flag152) == 152, "SyncPolicy.flag152");
OVRA_LAYOUT(offsetof(SyncPolicy, d160) == 160, "SyncPolicy.d160");
OVRA_LAYOUT(offsetof(SyncPolicy, flag184) == 184, "SyncPolicy.flag184");
OVRA_LAYOUT(offsetof(SyncPolicy, d192) == 192, "SyncPolicy.d192");
OVRA_LAYOUT(offsetof(SyncPolicy, i208) == 208, "SyncPolicy.i208");
OVRA_LAYOUT(offsetof(SyncPolicy, d216) == 216, "SyncPolicy.d216");
OVRA_LAYOUT(offsetof(SyncPolicy, i288) == 288, "SyncPolicy.i288");
OVRA_LAYOUT(offsetof(SyncPolicy, d296) == 296, "SyncPolicy.d296");
OVRA_LAYOUT(offsetof(SyncPolicy, flag304) == 304, "SyncPolicy.flag304");
OVRA_LAYOUT(offsetof(SyncPolicy, d312) == 312, "SyncPolicy.d312");
OVRA_LAYOUT(offsetof(SyncPolicy, i352) == 352, "SyncPolicy.i352");
OVRA_LAYOUT(offsetof(SyncPolicy, d360) == 360, "SyncPolicy.d360");
OVRA_LAYOUT(offsetof(SyncPolicy, i392) == 392, "SyncPolicy.i392");
OVRA_LAYOUT(offsetof(SyncPolicy, flag396) == 396, "SyncPolicy.flag396");

/* 1 when code is a Chinese language code (any case), else 0; NULL or empty is never a language.
 * Pure, any thread. */
OVRA_API int32_t ovra_language_code_is_chinese(const char* code);
/* 1 when code is an English language code (any case), else 0; NULL or empty is never a
 * language. Pure. */
OVRA_API int32_t ovra_language_code_is_english(const char* code);
/* The language group of code: 0 none, 1 Chinese, 2 English, 3 Japanese ... 32 Bulgarian. Pure. */
OVRA_API int32_t ovra_language_code_group(const char* code);
/* 1 when both codes are non-empty and equal without regard to case, in the same non-zero group,
 * or equal in their prefix before "-" or "_"; else 0. Pure. */
OVRA_API int32_t ovra_language_code_matches(const char* a, const char* b);
/* 1 when a subtitle language preference asks for Chinese: NULL, empty and Chinese codes do.
 * Pure. */
OVRA_API int32_t ovra_preferred_subtitle_language_prefers_chinese(const char* preferred);
/* 1 when a subtitle title names a Chinese-English bilingual track (e.g. "中英双语"), else 0. Pure. */
OVRA_API int32_t ovra_subtitle_title_is_chinese_english_bilingual(const char* title);
/* The subtitle's rank from its language and title: 0 best (title "中英双语") .. 7, -1 no rank.
 * Pure. */
OVRA_API int32_t ovra_subtitle_business_priority_rank(const char* language, const char* title);
/* The tier of a rank: 8 - rank, -1 for a negative rank. Pure. */
OVRA_API int32_t ovra_subtitle_business_priority_tier(int32_t rank);

/* The playback profile (OVRA_PROFILE_*) of an open demuxer: the pinned one when set, else
 * derived from the reader kind, disc kind and input format; 0 for NULL. */
OVRA_API int32_t ovra_resolve_playback_profile(const OvraDemuxerContext* demuxer);
/* Resolves the profile and pins it in the demuxer (logged when it changed); returns it. Called
 * at the end of an open, control thread. */
OVRA_API int32_t ovra_refresh_playback_profile(OvraDemuxerContext* demuxer);
/* The static name of a playback profile (1 .. 9), "unknown" for anything else. Pure; the text
 * lives for the process. */
OVRA_API const char* ovra_playback_profile_name(int32_t profile);
/* The static name of a capability matrix containerClass value, "unknown" outside its range.
 * Pure. */
OVRA_API const char* ovra_playback_container_class_name(int32_t value);
/* The static name of a timingModel value, "unknown" outside its range. Pure. */
OVRA_API const char* ovra_playback_timing_model_name(int32_t value);
/* The static name of a seekModel value, "unknown" outside its range. Pure. */
OVRA_API const char* ovra_playback_seek_model_name(int32_t value);
/* The static name of an audioModel value, "unknown" outside its range. Pure. */
OVRA_API const char* ovra_playback_audio_model_name(int32_t value);
/* The static name of a videoModel value, "unknown" outside its range. Pure. */
OVRA_API const char* ovra_playback_video_model_name(int32_t value);
/* The static name of a subtitleModel value, "unknown" outside its range. Pure. */
OVRA_API const char* ovra_playback_subtitle_model_name(int32_t value);
/* The static name of a networkModel value, "unknown" outside its range. Pure. */
OVRA_API const char* ovra_playback_network_model_name(int32_t value);

/* Rebuilds the player's cached synchronisation policy from its current medium and configuration
 * (called once an open succeeded). The policy cache is per player behind its own lock; a NULL
 * player does nothing. */
OVRA_API void ovra_refresh_sync_policy_cache(OvraPlayer* player);
/* Drops the cached policy; the next ovra_make_sync_policy builds it again. */
OVRA_API void ovra_invalidate_sync_policy_cache(OvraPlayer* player);
/* The player's synchronisation policy by value, built on first use and cached; zeroed for NULL. */
OVRA_API SyncPolicy ovra_make_sync_policy(OvraPlayer* player);
/* What the open medium allows (open, seek, track switches, rate, background resume ...),
 * derived from profile, media information and configuration; by value, zeroed for NULL. */
OVRA_API FfiPlaybackCapabilityMatrix ovra_make_playback_capability_matrix(OvraPlayer* player);
/* What the host's interface should offer for the open medium (subtitle defaults, chapter and
 * track management, background behaviour); by value, zeroed for NULL. */
OVRA_API FfiPlaybackInteractionPolicy ovra_make_playback_interaction_policy(OvraPlayer* player);
/* How the open medium is to be rendered (container and display semantics, Dolby Vision facts,
 * HDR paths, bitmap subtitles); by value, zeroed for NULL. */
OVRA_API FfiPlaybackRenderContract ovra_make_playback_render_contract(OvraPlayer* player);
/* 1 when the player's medium takes the file-like audio/video sync path (a plain local or remote
 * file with H.264 or HEVC in MP4 or Matroska), else 0. */
OVRA_API int32_t ovra_is_file_like_av_sync_eligible(OvraPlayer* player);
/* The remote HDR MP4 warm-up policy for explicit inputs (policy, matrix, the display kind as
 * displaySemantic, whether video and audio are selected); disabled unless all of them call for
 * it. Pure; the records are borrowed. */
OVRA_API RemoteHdrMp4WarmupPolicy ovra_resolve_remote_hdr_mp4_warmup_policy(const SyncPolicy* policy,
                                                                            const FfiPlaybackCapabilityMatrix* matrix,
                                                                            int32_t display_kind, int32_t has_video,
                                                                            int32_t has_audio);
/* The warm-up policy of a player's current medium, computed with its sync policy (borrowed). */
OVRA_API RemoteHdrMp4WarmupPolicy ovra_make_remote_hdr_mp4_warmup_policy(OvraPlayer* player, const SyncPolicy* policy);
/* Caps an audio lead: min(lead, cap) for an enabled policy and a finite positive lead (the
 * first or the later cap by first_cap), else the lead unchanged. Pure. */
OVRA_API double ovra_cap_remote_hdr_mp4_audio_lead_seconds(const RemoteHdrMp4WarmupPolicy* policy, int32_t first_cap,
                                                           double lead_seconds);

/* ==== Source access =========================================================================
 * The demuxer's published copy of the host's lease facts (FfiOpenContext), read lock-free.
 * Every read, seek or range-cache result is admitted only when the facts it started under are
 * still current. */

/* The published source-access facts of the open context; a result is admitted when the
 * facts it began under still hold (sequence counts every publication). */
typedef struct SourceAccessRuntimeSnapshot {
    uint8_t bound;
    uint8_t degraded;
    uint8_t consistent;            /* 1 only in a snapshot read consistently */
    uint8_t source_contract_bound; /* originFile, content identity and read URL, not degraded */
    uint8_t range_precache_usable;
    uint8_t origin_file;
    uint8_t content_identity_bound;
    uint8_t read_url_bound;
    uint8_t range_readable_known;
    uint8_t range_readable;
    uint8_t reserved0[6];
    int64_t url_generation;
    int64_t range_hint_generation;
    int32_t startup_ranges;
    int32_t seek_hints;
    int64_t cache_quota_bytes;
    int64_t content_length;
    int64_t max_range_window_bytes;
    int32_t max_concurrent_connections;
    uint8_t reserved1[4];
    uint64_t sequence;
} SourceAccessRuntimeSnapshot;

/* Source-access facts plus the seek identity and range-precache generation a range
 * pre-cache result began under. */
typedef struct RangePrecacheRuntimeSnapshot {
    SourceAccessRuntimeSnapshot source;
    uint8_t complete;
    uint8_t reserved0[7];
    uint64_t seek_transaction_id;
    uint64_t seek_generation;
    uint64_t range_precache_generation;
    uint8_t seek_method_consistent;
    uint8_t reserved1[3];
    int32_t demux_seek_method;
    uint64_t seek_method_transaction_id;
    uint64_t seek_method_seek_generation;
    uint64_t seek_method_sequence;
    uint64_t seek_identity_sequence;
} RangePrecacheRuntimeSnapshot;

OVRA_LAYOUT(sizeof(SourceAccessRuntimeSnapshot) == 80, "SourceAccessRuntimeSnapshot size");
OVRA_LAYOUT(offsetof(SourceAccessRuntimeSnapshot, url_generation) == 16, "SourceAccessRuntimeSnapshot.url_generation");
OVRA_LAYOUT(offsetof(SourceAccessRuntimeSnapshot, startup_ranges) == 32, "SourceAccessRuntimeSnapshot.startup_ranges");
OVRA_LAYOUT(offsetof(SourceAccessRuntimeSnapshot, content_length) == 48, "SourceAccessRuntimeSnapshot.content_length");
OVRA_LAYOUT(offsetof(SourceAccessRuntimeSnapshot, max_concurrent_connections) == 64,
            "SourceAccessRuntimeSnapshot.max_concurrent_connections");
OVRA_LAYOUT(offsetof(SourceAccessRuntimeSnapshot, sequence) == 72, "SourceAccessRuntimeSnapshot.sequence");
OVRA_LAYOUT(sizeof(RangePrecacheRuntimeSnapshot) == 152, "RangePrecacheRuntimeSnapshot size");
OVRA_LAYOUT(offsetof(RangePrecacheRuntimeSnapshot, complete) == 80, "RangePrecacheRuntimeSnapshot.complete");
OVRA_LAYOUT(offsetof(RangePrecacheRuntimeSnapshot, seek_transaction_id) == 88,
            "RangePrecacheRuntimeSnapshot.seek_transaction_id");
OVRA_LAYOUT(offsetof(RangePrecacheRuntimeSnapshot, seek_method_consistent) == 112,
            "RangePrecacheRuntimeSnapshot.seek_method_consistent");
OVRA_LAYOUT(offsetof(RangePrecacheRuntimeSnapshot, demux_seek_method) == 116,
            "RangePrecacheRuntimeSnapshot.demux_seek_method");
OVRA_LAYOUT(offsetof(RangePrecacheRuntimeSnapshot, seek_identity_sequence) == 144,
            "RangePrecacheRuntimeSnapshot.seek_identity_sequence");

/* Admission scopes. */
enum {
    OVRA_ADMIT_SOURCE_STREAM = 0,     /* the identity of the source */
    OVRA_ADMIT_TERMINAL_BOUNDARY = 1, /* also the proven content length */
    OVRA_ADMIT_RANGE_HINT_AWARE = 2   /* everything */
};

/* Publishes the host's open context as the demuxer's source-access facts (NULL clears them);
 * the record is read during the call only. Control thread. */
OVRA_API void ovra_demuxer_bind_source_access_runtime(OvraDemuxerContext* demuxer,
                                                      const struct FfiOpenContext* context);
/* A consistent copy of the published source-access facts, read lock-free (consistent is 1 when
 * the read was consistent). */
OVRA_API SourceAccessRuntimeSnapshot ovra_demuxer_source_access_runtime_snapshot(const OvraDemuxerContext* demuxer);
/* The source-access facts together with the current seek identity and range-precache
 * generation, read lock-free. */
OVRA_API RangePrecacheRuntimeSnapshot ovra_demuxer_range_precache_runtime_snapshot(const OvraDemuxerContext* demuxer);
/* Writes the owning player's current seek identity to the non-NULL pointers; 1 when it was read
 * consistently, 0 otherwise. */
OVRA_API int32_t ovra_demuxer_capture_current_seek_identity(const OvraDemuxerContext* demuxer, uint64_t* transaction_id,
                                                            uint64_t* seek_generation);
/* Publishes the seek method (see ovra_demux_seek_method_name) used for a seek identity; 1 when
 * published, 0 when the identity is no longer the player's current one. */
OVRA_API int32_t ovra_demuxer_note_seek_method_if_current(OvraDemuxerContext* demuxer, int32_t method,
                                                          uint64_t transaction_id, uint64_t seek_generation);
/* Compares the facts a result started under (entry) with the current ones at a scope
 * (OVRA_ADMIT_*): 0 admitted, else the first difference, a reason 1 .. 8 (see
 * ovra_source_access_result_admission_name). Pure. */
OVRA_API uint32_t ovra_source_access_result_admission_from_snapshots(const SourceAccessRuntimeSnapshot* entry,
                                                                     const SourceAccessRuntimeSnapshot* current,
                                                                     int32_t scope);
/* As ovra_source_access_result_admission_from_snapshots against the demuxer's current facts; a
 * rejection is logged with operation and reported as a diagnostic, and the caller drops the
 * result. */
OVRA_API uint32_t ovra_demuxer_admit_source_access_result(OvraDemuxerContext* demuxer,
                                                          const SourceAccessRuntimeSnapshot* entry,
                                                          const char* operation, int32_t scope);
/* Compares a range-precache result's entry facts with the current ones without reporting: 0
 * admitted, else a range reason 1 .. 5; the current facts and the source-access reason are
 * written when the out pointers are non-NULL. */
OVRA_API uint32_t ovra_demuxer_check_range_precache_result(const OvraDemuxerContext* demuxer,
                                                           const RangePrecacheRuntimeSnapshot* entry,
                                                           RangePrecacheRuntimeSnapshot* current_out,
                                                           uint32_t* source_reason_out);
/* As ovra_demuxer_check_range_precache_result, and a rejection is logged with operation and
 * reported as a diagnostic; 0 admitted. */
OVRA_API uint32_t ovra_demuxer_admit_range_precache_result(OvraDemuxerContext* demuxer,
                                                           const RangePrecacheRuntimeSnapshot* entry,
                                                           const char* operation);
/* Logs and reports (diagnostic slot 10) a range-precache rejection with its reasons and both
 * snapshots. */
OVRA_API void ovra_demuxer_emit_range_precache_result_rejection(OvraDemuxerContext* demuxer, const char* operation,
                                                                uint32_t reason, uint32_t source_reason,
                                                                const RangePrecacheRuntimeSnapshot* entry,
                                                                const RangePrecacheRuntimeSnapshot* current);
/* The static name of a source-access admission reason: 0 "accepted" .. 8, "unknown" above. */
OVRA_API const char* ovra_source_access_result_admission_name(uint32_t reason);
/* The static name of a range-precache admission reason: 0 "accepted" .. 5, "unknown" above. */
OVRA_API const char* ovra_range_precache_result_admission_name(uint32_t reason);
/* The demux seek method published for a seek identity; ovra_demux_seek_method_name gives the
 * name in the comment. */
enum {
    OVRA_SEEK_METHOD_PENDING = 1,                                 /* "pending" */
    OVRA_SEEK_METHOD_IN_BUFFER_FORWARD = 2,                       /* "in_buffer_forward" */
    OVRA_SEEK_METHOD_DISABLED = 3,                                /* "disabled" */
    OVRA_SEEK_METHOD_SACD_VIRTUAL_AUDIO = 4,                      /* "sacd_virtual_audio" */
    OVRA_SEEK_METHOD_BLURAY_TITLE = 5,                            /* "bluray_title" */
    OVRA_SEEK_METHOD_TRANSPORT_BYTE_FAST = 6,                     /* "transport_byte_fast" */
    OVRA_SEEK_METHOD_REMOTE_MATROSKA_BYTE_START = 7,              /* "remote_matroska_byte_start" */
    OVRA_SEEK_METHOD_REMOTE_MATROSKA_VIDEO_BACKWARD = 8,          /* "remote_matroska_video_backward" */
    OVRA_SEEK_METHOD_REMOTE_MATROSKA_STREAM_WINDOW = 9,           /* "remote_matroska_stream_window" */
    OVRA_SEEK_METHOD_REMOTE_MATROSKA_GLOBAL_TIME = 10,            /* "remote_matroska_global_time" */
    OVRA_SEEK_METHOD_REMOTE_MATROSKA_BYTE_RATIO = 11,             /* "remote_matroska_byte_ratio" */
    OVRA_SEEK_METHOD_TIMESTAMP_UNBOUNDED = 12,                    /* "timestamp_unbounded" */
    OVRA_SEEK_METHOD_TIMESTAMP_TOLERANCE = 13,                    /* "timestamp_tolerance" */
    OVRA_SEEK_METHOD_TIMESTAMP_TOLERANCE_UNBOUNDED_FALLBACK = 14, /* "timestamp_tolerance_unbounded_fallback" */
    OVRA_SEEK_METHOD_FAILED = 15                                  /* "failed" */
};
/* The static name of a demux seek method (OVRA_SEEK_METHOD_*), "unknown" for anything else. */
OVRA_API const char* ovra_demux_seek_method_name(int32_t method);

/* ==== Demuxer ===============================================================================
 * The player core's only door to media bytes: local paths, file:// and http(s):// URLs, HLS
 * and DASH manifests, DVD ISO images, SACD images (bare or hybrid; their stereo area plays as
 * one DSD or DST stream), and Blu-ray disc images (ISO 9660 or UDF, local; remote ones need
 * the range cache), whose chosen title plays as one MPEG transport stream.
 * Local opens allow only the "file" protocol; a "bluray:" URL (a disc folder) also FFmpeg's
 * bluray protocol, which in FFmpeg 5.1 only chooses among playlists of 180 s or more; network
 * opens only http, https, tls, tcp, crypto and hls. URLs are logged without their query. */

/* Opens url into the demuxer record with the configuration's options, analyses the streams,
 * chooses video, audio and subtitle streams and fills the media information. Blocks on network
 * IO (interruptible through the abort flag); control thread. OVRA_OK; OVRA_ERR_INVALID for a
 * NULL argument or a record that still owns resources; OVRA_ERR_DEMUX_OPEN the source could not
 * be opened; OVRA_ERR_NO_STREAMS no playable stream; OVRA_ERR_NO_MEMORY; OVRA_ERR_FAILED the
 * header probe lost the read position; OVRA_ERR_UNSUPPORTED an ISO 9660 image with no DVD,
 * Blu-ray or SACD structure. url and config are read during the call only. */
OVRA_API int32_t ovra_demuxer_open(OvraDemuxerContext* demuxer, const char* url, const struct FfiCoreConfig* config);
/* Releases everything the open made (format context, custom readers, retained packet, offsets);
 * safe on a closed record. Control thread. */
OVRA_API void ovra_demuxer_close(OvraDemuxerContext* demuxer);
/* Adds the configuration's FFmpeg option set (user agent, cookies, headers, timeouts,
 * reconnects, probe sizes) to *options, which the caller owns and frees with av_dict_free. */
OVRA_API void ovra_build_format_options(struct AVDictionary** options, const struct FfiCoreConfig* config);
/* 1 when url starts with "http://" or "https://" in any case, else 0. Pure. */
OVRA_API int32_t ovra_is_http_url(const char* url);
/* The path of a file:// URL or an absolute path, else NULL; the result points into url and
 * lives as long as it. Pure. */
OVRA_API const char* ovra_local_file_path_from_url(const char* url);
/* Forwards preparation progress to slot 5: stage 1 disc image, 2 SACD prescan, 3 demuxer;
 * progress is clamped to 0 .. 1, never goes backwards, and steps below 0.01 within a stage are
 * dropped. */
OVRA_API void ovra_demuxer_report_prepare_progress(OvraDemuxerContext* demuxer, uint32_t stage, float progress);
/* Frees a custom IO context and its buffer and sets *io to NULL. */
OVRA_API void ovra_custom_avio_context_free(struct AVIOContext** io);
/* 1 when the armed blocking-IO deadline has passed at now_us (monotonic microseconds; it stays
 * expired), 0 when not armed or not yet due. */
OVRA_API int32_t ovra_demuxer_blocking_io_deadline_expired_at(OvraDemuxerContext* demuxer, int64_t now_us);
/* Ends the prefetch work of the current source. Any thread, never blocks. */
OVRA_API void ovra_demuxer_abort_prefetch(OvraDemuxerContext* demuxer);
/* For a demuxer open on a Blu-ray title stream (and a non-NULL required pointer, which is only
 * tested): rewrites the disc information from the disc's playlists (the current title stays the
 * selected playlist) and fills the media information's duration when unknown and its chapters
 * when empty, from the selected playlist. Nothing otherwise. Control thread. */
OVRA_API void ovra_populate_bluray_metadata_from_bd(OvraDemuxerContext* demuxer, void* required);
/* The FFmpeg interrupt callback installed on every open (opaque = the demuxer): 1 to stop the
 * blocking IO (abort requested or deadline expired), else 0. Any thread. */
OVRA_API int32_t ovra_demuxer_interrupt_cb(void* opaque);
/* Arms a blocking-IO deadline timeout_us from now with its policy and a reason for the log; the
 * interrupt callback stops IO once it expired. */
OVRA_API void ovra_demuxer_begin_blocking_io_deadline(OvraDemuxerContext* demuxer, int64_t timeout_us, int32_t policy,
                                                      const char* reason);
/* Disarms the blocking-IO deadline: 1 when it had expired, else 0. */
OVRA_API int32_t ovra_demuxer_end_blocking_io_deadline(OvraDemuxerContext* demuxer, const char* reason);
/* The start offset in seconds subtracted from a stream's timestamps (the global offset when the
 * stream has none of its own); 0.0 for NULL. */
OVRA_API double ovra_demuxer_pts_offset_for_stream(const OvraDemuxerContext* demuxer, int32_t stream_index);
/* The start offset of the chosen video stream, else audio, else subtitle, else the global one;
 * 0.0 for NULL. */
OVRA_API double ovra_demuxer_primary_pts_offset_sec(const OvraDemuxerContext* demuxer);

/* Test hook: applies the per-URL option changes (manifests, lease-bound files, protocol
 * whitelist) to *options as an open would. */
OVRA_API void ovra_test_apply_url_format_options(struct AVDictionary** options, const char* url,
                                                 const struct FfiCoreConfig* config);
/* Test hook: 1 when the URL's path ends in one of the known regular-media extensions. */
OVRA_API int32_t ovra_test_url_has_known_non_disc_media_extension_hint(const char* url);
/* Test hook: the video stream index the demuxer would choose in format, or a negative value for
 * none. */
OVRA_API int32_t ovra_test_select_preferred_video_stream(struct AVFormatContext* format);

/* ---- Reading and end-of-stream evidence ---- */

enum {
    OVRA_EOF_NONE = 0,
    OVRA_EOF_BYTE_SOURCE_END = 1,  /* plain end of the byte source */
    OVRA_EOF_BLURAY_TITLE_END = 2, /* clean end of a Blu-ray title */
    OVRA_EOF_SACD_END = 3,         /* SACD end with the IO's end-of-file mark */
    OVRA_EOF_NOT_PROVEN = 4,       /* may be a cut transfer */
    OVRA_EOF_REMOTE_MP4_H264 = 7   /* end of a remote MP4 whose video is H.264 */
};

/* The custom reader under the demuxer (SourceEofEvidence.custom_io). */
enum { OVRA_CUSTOM_IO_NONE = 0, OVRA_CUSTOM_IO_ISO_SLICE = 1, OVRA_CUSTOM_IO_SACD = 2, OVRA_CUSTOM_IO_BLURAY = 3 };

typedef struct SourceEofEvidence {
    uint32_t eof_class; /* OVRA_EOF_* */
    int32_t custom_io;  /* OVRA_CUSTOM_IO_* */
    SourceAccessRuntimeSnapshot snapshot;
    int64_t avio_pos;  /* -1 unknown */
    int64_t avio_size; /* -1 unknown */
    int32_t io_error;
    uint8_t avio_eof;
    uint8_t remote_mp4_h264;
    uint8_t index_beyond_end; /* the container's sample index names bytes past the end */
    uint8_t index_consumed;   /* a complete sample index, within the bytes, was read to its last byte */
    uint64_t bluray_position;
    uint64_t bluray_title_size;
    int64_t bluray_time_us;
    int64_t bluray_duration_us;
} SourceEofEvidence;

OVRA_LAYOUT(sizeof(SourceEofEvidence) == 144, "SourceEofEvidence size");
OVRA_LAYOUT(offsetof(SourceEofEvidence, snapshot) == 8, "SourceEofEvidence.snapshot");
OVRA_LAYOUT(offsetof(SourceEofEvidence, avio_pos) == 88, "SourceEofEvidence.avio_pos");
OVRA_LAYOUT(offsetof(SourceEofEvidence, io_error) == 104, "SourceEofEvidence.io_error");
OVRA_LAYOUT(offsetof(SourceEofEvidence, avio_eof) == 108, "SourceEofEvidence.avio_eof");
OVRA_LAYOUT(offsetof(SourceEofEvidence, index_beyond_end) == 110, "SourceEofEvidence.index_beyond_end");
OVRA_LAYOUT(offsetof(SourceEofEvidence, bluray_position) == 112, "SourceEofEvidence.bluray_position");
OVRA_LAYOUT(offsetof(SourceEofEvidence, bluray_duration_us) == 136, "SourceEofEvidence.bluray_duration_us");

/* Reads the next packet into packet (the caller's, unreferenced by the caller). Read thread
 * only; blocks on IO, interruptible. OVRA_OK a packet; OVRA_ERR_FAILED bad arguments, a read
 * error or an interruption; OVRA_ERR_EOF end of file, with *evidence filled when given;
 * OVRA_ERR_STALE the source access changed while reading and the packet was dropped (empty). */
OVRA_API int32_t ovra_demuxer_read(OvraDemuxerContext* demuxer, struct AVPacket* packet, SourceEofEvidence* evidence);
/* Classifies end-of-file evidence (OVRA_EOF_*); OVRA_EOF_NOT_PROVEN for NULL. Pure. */
OVRA_API uint32_t ovra_demuxer_classify_averror_eof(int32_t bluray_evidence_kind, const SourceEofEvidence* evidence);
/* 1 when the evidence proves the real end of the media (not a cut transfer); exclude_sacd
 * ignores SACD evidence. Pure. */
OVRA_API int32_t ovra_source_eof_proves_terminal_boundary(const SourceEofEvidence* evidence, int32_t exclude_sacd);
/* Changes the headers and cookies of the open HTTP connection between reads (read thread);
 * empty texts are skipped. The texts are copied. */
OVRA_API void ovra_demuxer_update_http_headers(OvraDemuxerContext* demuxer, const char* headers, const char* cookies);
/* As ovra_demuxer_update_http_headers, but every non-NULL text is set, so an empty one clears
 * the value. */
OVRA_API void ovra_demuxer_replace_http_auth(OvraDemuxerContext* demuxer, const char* headers, const char* cookies);

/* ---- Seeking (seconds) ----
 * Seeks run on the thread that owns the demuxer (the seek path) and block on IO, bounded by
 * the interrupt callback (abort, a newer seek waiting, the blocking-IO deadline). Without a
 * tolerance a seek is one timestamp seek to the keyframe at or before the target (Matroska
 * uses its Cues index); with one, the window [target - before, target + after], and an
 * unbounded retry when the window finds nothing. A landing whose source access changed
 * meanwhile answers OVRA_ERR_STALE; a failed seek OVRA_ERR_FAILED and leaves the position
 * undefined (restore it with the functions below). The method that landed is published for
 * the seek identity (ovra_demux_seek_method_name). An SACD image seeks by time inside its own
 * reader ("sacd_virtual_audio"), a Blu-ray title by libbluray's time seek ("bluray_title"; a
 * target at or past the end asks for the duration minus 1/90000 s). */
/* Seeks the demuxer to target seconds under the current seek identity. OVRA_ERR_FAILED for
 * NULL. */
OVRA_API int32_t ovra_demuxer_seek(OvraDemuxerContext* demuxer, double target);
/* As ovra_demuxer_seek, only while (transaction_id, seek_generation) is still the player's
 * current seek identity; OVRA_ERR_STALE otherwise. */
OVRA_API int32_t ovra_demuxer_seek_with_expected_identity(OvraDemuxerContext* demuxer, uint64_t transaction_id,
                                                          uint64_t seek_generation, double target);
/* As ovra_demuxer_seek, accepting a landing from before to after seconds around the target. */
OVRA_API int32_t ovra_demuxer_seek_with_tolerance(OvraDemuxerContext* demuxer, double target, double before,
                                                  double after);
/* As ovra_demuxer_seek_with_tolerance, with the expected-identity check of
 * ovra_demuxer_seek_with_expected_identity. */
OVRA_API int32_t ovra_demuxer_seek_with_tolerance_expected_identity(OvraDemuxerContext* demuxer,
                                                                    uint64_t transaction_id, uint64_t seek_generation,
                                                                    double target, double before, double after);
/* Clears the per-attempt counters of the remote Matroska seek (ranges, scans, candidate
 * outcomes) before a seek; returns demuxer (NULL stays NULL). */
OVRA_API OvraDemuxerContext* ovra_demuxer_reset_remote_matroska_seek_attempt_state(OvraDemuxerContext* demuxer);
/* Puts the read position back at position seconds after a failed seek of that identity (a
 * byte rewind to the start of a remote Matroska file, else one timestamp seek; the identity is
 * checked before and after it). OVRA_OK restored,
 * OVRA_ERR_FAILED not restored (or NULL), OVRA_ERR_STALE superseded or stale. */
OVRA_API int32_t ovra_demuxer_restore_position_after_seek_failure(OvraDemuxerContext* demuxer, const char* reason,
                                                                  uint64_t transaction_id, uint64_t seek_generation,
                                                                  double position);
/* As ovra_demuxer_restore_position_after_seek_failure, back to the start of the media. */
OVRA_API int32_t ovra_demuxer_restore_start_after_seek_failure(OvraDemuxerContext* demuxer, const char* reason,
                                                               uint64_t transaction_id, uint64_t seek_generation);

/* Seek-machinery probes and fault hooks of the remote Matroska seek. */
/* Test probe: the time budget of a remote Matroska seek candidate of a type, in microseconds. */
OVRA_API int64_t ovra_test_remote_matroska_candidate_budget_us(OvraDemuxerContext* demuxer, const char* type);
/* Test probe: a candidate's deadline within an outer deadline, in monotonic microseconds. */
OVRA_API int64_t ovra_test_remote_matroska_candidate_deadline_us(OvraDemuxerContext* demuxer, const char* type,
                                                                 int64_t outer_deadline_us);
/* Test probe: arms and checks a candidate deadline within an outer timeout. */
OVRA_API int32_t ovra_test_remote_matroska_candidate_deadline_roundtrip(OvraDemuxerContext* demuxer, const char* type,
                                                                        int64_t outer_timeout_us);
/* Test probe: the cleanup a candidate runs when stopped before its IO. */
OVRA_API int32_t ovra_test_remote_matroska_pre_io_stop_cleanup(OvraDemuxerContext* demuxer);
/* Test probe: the cleanup after a failed candidate (when failed is non-zero). */
OVRA_API void ovra_test_cleanup_failed_remote_matroska_candidate_state(OvraDemuxerContext* demuxer, int32_t failed);
/* Test probe: whether a Cues state needs hydration when an index is already loaded. */
OVRA_API int32_t ovra_test_remote_matroska_cues_state_requires_hydration_with_loaded_index(const char* state);
/* Test probe: whether a Cues state needs hydration. */
OVRA_API int32_t ovra_test_remote_matroska_cues_state_requires_hydration(const char* state);
/* Test probe: the forward window in which a landing may be committed, seconds. */
OVRA_API double ovra_test_remote_matroska_committable_forward_window_seconds(OvraDemuxerContext* demuxer);
/* Test probe: the retry position of a byte-ratio seek from the requested, candidate and
 * observed positions with a committable window of 1.5 s; 1 with *retry_out, else 0 and NaN. */
OVRA_API int32_t ovra_test_remote_matroska_byte_ratio_retry_position(double* retry_out, double requested,
                                                                     double candidate, double observed_landing,
                                                                     double calibration_window);

/* A scripted Cues preflight for tests: called as the preflight entry point would be, with the
 * 40-byte record and the opaque given to ovra_test_bind_remote_matroska_cues_preflight. */
typedef int32_t (*OvraMatroskaCuesPreflightScript)(struct AVFormatContext* format, void* record, void* opaque);
/* Test seam: until the next open, the remote Matroska ladder's Cues preflights on demuxer call
 * script (NULL: avformat_ovidra_matroska_cues_preflight again), and the open format context's
 * "ovidra_matroska_cues_state" metadata becomes cues_state (NULL removes it). OVRA_OK;
 * OVRA_ERR_INVALID without a demuxer or an open format context; OVRA_ERR_NO_MEMORY. */
OVRA_API int32_t ovra_test_bind_remote_matroska_cues_preflight(OvraDemuxerContext* demuxer,
                                                               OvraMatroskaCuesPreflightScript script, void* opaque,
                                                               const char* cues_state);

/* Entry point for a customised FFmpeg's Matroska Cues preflight on format with its record.
 * This library's own definition fills the record as "not loaded, cursor untouched" and answers
 * OVRA_ERR_NOT_IMPLEMENTED (OVRA_ERR_NOT_APPLICABLE for a NULL record). */
OVRA_API int32_t avformat_ovidra_matroska_cues_preflight(struct AVFormatContext* format, void* record);

/* ==== Video colour metadata and Dolby Vision configuration ================================== */

typedef struct FfiDoviReshapingCurve {
    uint32_t num_pivots;        /* 0 when fewer than 2 pivots */
    float pivots[9];            /* normalised to the base layer's bit depth */
    uint32_t mapping_method[8]; /* 0 polynomial, 1 MMR */
    float poly_coef[8][3];
    uint32_t mmr_order[8];
    float mmr_constant[8];
    float mmr_coef[8][3][7];
    float first_pivot;
    float last_pivot;
} FfiDoviReshapingCurve;

/* The colour mode of a decoded frame (FfiVideoColorMetadata.mode). */
enum {
    OVRA_COLOR_MODE_SDR = 0, /* SDR or unknown */
    OVRA_COLOR_MODE_HDR = 1, /* HDR10 or HLG */
    OVRA_COLOR_MODE_DOLBY_VISION = 2
};

typedef struct FfiVideoColorMetadata {
    uint32_t mode;     /* OVRA_COLOR_MODE_* */
    uint32_t transfer; /* FFmpeg colour transfer characteristic */
    float sig_scale;   /* stored sample values to full 16-bit range */
    float peak_pq;     /* normalised PQ, 0 when unknown */
    float min_pq;
    float trim_slope;    /* 1.0 by default */
    float trim_offset;   /* 0.0 by default */
    float trim_power;    /* 1.0 by default */
    float ycc_to_rgb[9]; /* row-major */
    float ycc_to_rgb_offset[3];
    float lms_to_rgb[9]; /* row-major */
    FfiDoviReshapingCurve curves[3];
} FfiVideoColorMetadata;

OVRA_LAYOUT(sizeof(FfiDoviReshapingCurve) == 912, "FfiDoviReshapingCurve size");
OVRA_LAYOUT(offsetof(FfiDoviReshapingCurve, mapping_method) == 40, "FfiDoviReshapingCurve.mapping_method");
OVRA_LAYOUT(offsetof(FfiDoviReshapingCurve, mmr_coef) == 232, "FfiDoviReshapingCurve.mmr_coef");
OVRA_LAYOUT(offsetof(FfiDoviReshapingCurve, first_pivot) == 904, "FfiDoviReshapingCurve.first_pivot");
OVRA_LAYOUT(sizeof(FfiVideoColorMetadata) == 2852, "FfiVideoColorMetadata size");
OVRA_LAYOUT(offsetof(FfiVideoColorMetadata, ycc_to_rgb) == 32, "FfiVideoColorMetadata.ycc_to_rgb");
OVRA_LAYOUT(offsetof(FfiVideoColorMetadata, lms_to_rgb) == 80, "FfiVideoColorMetadata.lms_to_rgb");
OVRA_LAYOUT(offsetof(FfiVideoColorMetadata, curves) == 116, "FfiVideoColorMetadata.curves");

#define OVRA_DOVI_DVCC_BYTES 24

/* Writes the colour reconstruction block of a decoded frame into *out (always written: SDR
 * defaults when the frame carries no HDR or Dolby Vision metadata). Decode thread; both records
 * are the caller's. */
OVRA_API void ovra_fill_video_color_metadata(const struct AVFrame* frame, FfiVideoColorMetadata* out);
/* Writes the 24-byte dvcC payload of a Dolby Vision profile 5 configuration into out;
 * configuration points at FFmpeg's AVDOVIDecoderConfigurationRecord of size bytes. 1
 * written; 0 refused (not single-layer profile 5 with an RPU, base-layer compatibility 0 and
 * level 1 .. 13 with metadata compression 0, or shorter than the record of the FFmpeg release
 * built against: 8 bytes on 5.1, which has no compression field). out is zeroed whenever given. */
OVRA_API int32_t ovra_serialize_dovi_profile5_dvcc(const uint8_t* configuration, size_t size, uint8_t out[24]);

/* ==== SACD and HEVC services ================================================================ */

/* Sets the process-wide folder for the SACD DST prescan cache files ("sacd_dst_v1_....bin"); NULL
 * or "" clears it (then only the in-memory cache is used). The folder must exist; the text is
 * copied. Any thread. */
OVRA_API void ovra_set_sacd_cache_dir(const char* folder);
/* Rebuilds the hvcC record of an HEVC stream whose record (parameters' extradata, at least 23
 * bytes) has no arrays, from the first VPS, SPS and PPS of one length-prefixed access unit:
 * the record's first 22 bytes, then three complete arrays of one NAL each. 0 with *out (freed by
 * the caller with av_free; 64 zero bytes follow the record) of *out_size bytes; else a negative
 * FFmpeg error (AVERROR_INVALIDDATA: a missing argument, a record with arrays or too short, a
 * parameter set missing or above 65,535 bytes; AVERROR(ENOMEM)) and the outputs are left alone.
 * Pure; any thread. */
OVRA_API int32_t ovra_rebuild_hvcc_from_access_unit(const struct AVCodecParameters* parameters,
                                                    const struct AVPacket* packet, uint8_t** out, int32_t* out_size);
/* Rewrites the file or URL at input, whose first HEVC video stream has an 'hev1' sample entry
 * and an hvcC without arrays (parameter sets in-band only), into an MP4 at output whose entry is
 * 'hvc1' with the VPS, SPS and PPS of the stream's first access units in its hvcC; every packet
 * is copied unchanged and the index is written in front. config gives the input's open options
 * (NULL: the defaults). Blocks for the whole file; any thread. 0 done; -1 a missing argument or
 * an output that already exists (left alone); -2 the input cannot be opened or probed; -3 no
 * HEVC video stream; -6 out of memory; -7 writing or reading failed; -9 not such an 'hev1'
 * stream, or its parameter sets cannot be found. A failure leaves no output file behind. */
OVRA_API int32_t ovra_remux_hevc_mp4_for_native_playback(const char* input, const char* output,
                                                         const struct FfiCoreConfig* config);

#ifdef __cplusplus
}
#endif

#endif /* OVIDRA_CORE_MEDIA_H */
