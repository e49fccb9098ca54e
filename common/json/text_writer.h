// The JSON text writer: builds the text of a value piece by piece, in one of the two layouts of
// common/json/writer.h, without a Value in between.
//
// Open and close arrays and objects, give an object member's key before its value, and give values
// as null, booleans, integers, doubles, strings or whole Values; separators, line breaks and
// indentation follow from the layout. The caller keeps the nesting balanced: an unbalanced
// sequence gives unspecified text. A string that is not valid UTF-8 (or a binary or discarded
// Value) throws std::invalid_argument, as the Value writer does. One instance builds one text; not
// thread-safe.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/json/value.h"

namespace ovidra::json {

enum class Layout { kCompact, kPretty };

class TextWriter {
 public:
  explicit TextWriter(Layout layout) : layout_(layout) {}

  void begin_array();
  void end_array();
  void begin_object();
  void end_object();
  void key(std::string_view name);

  void null();
  void boolean(bool value);
  template <class Integer>
  requires(std::integral<Integer> && !std::same_as<Integer, bool>) void integer(Integer value) {
    if constexpr (std::is_signed_v<Integer>) {
      signed_integer(value);
    } else {
      unsigned_integer(value);
    }
  }
  // A non-finite double is written as null.
  void number(double value);
  void string(std::string_view value);
  void value(const Value& value);

  // A writer for a run of elements of the array this one has open (its innermost container), in the
  // same layout and at the same depth, so that runs written apart (on other threads, say) and
  // appended in order give the text this writer would have written itself. `follows_elements`
  // tells whether the array has elements before the run.
  TextWriter run_in_open_array(bool follows_elements) const;
  // Appends a run made by run_in_open_array, after any appended before it.
  void append_run(const TextWriter& run);

  // Room for `bytes` of text, when the caller knows about how long it will be.
  void reserve(std::size_t bytes) { out_.reserve(bytes); }

  std::string take() { return std::move(out_); }

 private:
  void signed_integer(std::int64_t value);
  void unsigned_integer(std::uint64_t value);
  // Before a value: a separator and line break for an array element, nothing after a key.
  void start_value();
  void close(char bracket);
  void break_line(std::size_t skip);

  Layout layout_;
  std::string out_;
  // One flag per open array or object: whether it has an item yet.
  std::vector<bool> filled_;
  bool after_key_ = false;
};

}  // namespace ovidra::json
