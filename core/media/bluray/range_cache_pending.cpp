// Remote Blu-ray images before the range cache lands: a remote image cannot be opened (the
// context is refused), so none of the reader's calls ever meets a cache.
#include "core/media/bluray/range_cache.h"

#include "core/media/log.h"

namespace ovra::media::bluray {

bool bluray_range_cache_open(BlurayStreamContext*) {
    OVRA_LOG(kWarning, ovra::log::kTagBluray, "libbluray(http): remote disc images are not readable in this build");
    return false;
}
void bluray_range_cache_close(BlurayStreamContext*) {}
int32_t bluray_range_cache_prefetch_started(const BlurayStreamContext*) { return 0; }
int32_t bluray_range_cache_abort_requested(const BlurayStreamContext*) { return 0; }
int bluray_range_cache_read_blocks(BlurayStreamContext*, uint8_t*, int64_t, int) { return -1; }
ReadPhaseEntry bluray_range_cache_read_phase_entry(BlurayStreamContext*) { return {}; }
void bluray_range_cache_note_title_data(BlurayStreamContext*, const ReadPhaseEntry&, const char*, bool) {}
void bluray_range_cache_enter_seek_recovery(BlurayStreamContext*, const char*) {}
int bluray_range_cache_warm_seek(BlurayStreamContext*, int64_t) { return 0; }
int32_t bluray_range_cache_capacity(const BlurayStreamContext*) { return 0; }
void bluray_abort_prefetch(BlurayStreamContext*) {}

}  // namespace ovra::media::bluray
