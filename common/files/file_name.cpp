#include "common/files/file_name.h"

namespace ovidra::files {

namespace {

constexpr std::size_t kNameMax = 255;

}  // namespace

FileNameFault file_name_fault(std::string_view name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (byte < 0x20 || byte == 0x7F) return FileNameFault::kControlCharacter;
    // U+0080–U+009F are encoded as C2 80 … C2 9F.
    const bool c1 = byte == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(name[i + 1]) <= 0x9F;
    if (c1) return FileNameFault::kControlCharacter;
  }
  if (name.size() > kNameMax) return FileNameFault::kTooLong;
  return FileNameFault::kNone;
}

}  // namespace ovidra::files
