/*
 * Passes a whole Value through a fresh TextWriter in the chosen layout and returns its text; an
 * exception from the writer reaches the caller.
 */
#include "common/json/writer.h"

#include "common/json/text_writer.h"

namespace ovidra::json {
namespace {

std::string write(const Value& value, Layout layout) {
  TextWriter writer(layout);
  writer.value(value);
  return writer.take();
}

}  // namespace

std::string write_compact(const Value& value) { return write(value, Layout::kCompact); }

std::string write_pretty(const Value& value) { return write(value, Layout::kPretty); }

}  // namespace ovidra::json
