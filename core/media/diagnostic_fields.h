// Fields of one playback diagnostic the demuxer reports to its owning player.
//
// Keys and texts must outlive the emit call; keys built at run time are kept by the object.
// Emitting without an owner or a sink does nothing.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/media/demuxer_context.h"

namespace ovra::media {

class DiagnosticFields {
  public:
    void text(const char* key, const char* value) { push(key, OVRA_DIAG_TEXT).text_value = value ? value : "unknown"; }
    void boolean(const char* key, bool value) { push(key, OVRA_DIAG_BOOL).bool_value = value ? 1 : 0; }
    void integer(const char* key, int64_t value) { push(key, OVRA_DIAG_INT).int_value = value; }
    void real(const char* key, double value) { push(key, OVRA_DIAG_FLOAT).float_value = value; }
    void pair_bool(const std::string& name, bool entry, bool current) {
        boolean(own("entry_" + name), entry);
        boolean(own("current_" + name), current);
    }
    void pair_int(const std::string& name, int64_t entry, int64_t current) {
        integer(own("entry_" + name), entry);
        integer(own("current_" + name), current);
    }
    void pair_text(const std::string& name, const char* entry, const char* current) {
        text(own("entry_" + name), entry);
        text(own("current_" + name), current);
    }
    void emit(const OvraDemuxerContext* demuxer, const char* event) const {
        if (!demuxer->owner || !demuxer->diagnostic_sink) return;
        demuxer->diagnostic_sink(demuxer->owner, event, fields_.data(), static_cast<int32_t>(fields_.size()));
    }

  private:
    FfiDiagnosticField& push(const char* key, uint32_t kind) {
        FfiDiagnosticField field{};
        field.key = key;
        field.kind = kind;
        fields_.push_back(field);
        return fields_.back();
    }
    const char* own(std::string key) {
        keys_.push_back(std::make_unique<std::string>(std::move(key)));
        return keys_.back()->c_str();
    }
    std::vector<FfiDiagnosticField> fields_;
    std::vector<std::unique_ptr<std::string>> keys_;
};

}  // namespace ovra::media
