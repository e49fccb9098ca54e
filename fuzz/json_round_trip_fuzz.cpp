// Strict JSON reader and writer: whatever the reader accepts, both layouts write it in a form the
// reader takes back as an equal value, and writing that value again gives the same bytes. What it
// refuses comes with a message and an offset inside the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/json/strict_reader.h"
#include "common/json/writer.h"

namespace {

using ovidra::json::Value;

void check_layout(const Value& value, std::string (*write)(const Value&)) {
  const std::string text = write(value);
  const auto again = ovidra::json::parse_strict(text);
  if (!again || *again != value || write(*again) != text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ovidra::json::ParseError error;
  const auto value = ovidra::json::parse_strict(text, &error);
  if (!value) {
    if (error.message.empty() || error.offset > text.size()) std::abort();
    return 0;
  }
  check_layout(*value, ovidra::json::write_compact);
  check_layout(*value, ovidra::json::write_pretty);
  return 0;
}
