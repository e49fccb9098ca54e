// The strict JSON reader's rules as a cursor: reads a JSON text token by token, so a caller that
// knows the shape of its document can fill its own records without building a Value.
//
// It refuses what parse_strict (common/json/strict_reader.h) refuses: invalid UTF-8, unescaped
// control characters and unpaired surrogate escapes in strings; integers outside both 64-bit
// ranges and floats beyond the range of double; duplicate keys and nesting deeper than kMaxDepth
// in what skip_value passes over; comments and every syntax error. A refusal is a false return;
// the cursor says nothing more about it (no message, no offset) and is not used after one. The
// caller checks its own objects' keys for duplicates and counts its own nesting in `depth`: the
// number of arrays and objects open around the value, the one being read not included. Bytes above
// ASCII are taken only inside strings, where they must be UTF-8, so all a cursor has read without a
// refusal is valid UTF-8.
// Not thread-safe; the text must outlive the cursor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/object_keys.h"

namespace ovidra::json {

class StrictCursor {
 public:
  explicit StrictCursor(std::string_view text) : text_(text) {}
  // A cursor that starts `at` bytes into the text (at most its size), for a reader that cuts a long
  // text and reads the pieces apart; what lies before is not looked at.
  StrictCursor(std::string_view text, std::size_t at) : text_(text), at_(at) {}

  // How far into the text the cursor has read.
  std::size_t offset() const { return at_; }

  // Skips white space and takes `byte` when it comes next.
  bool take(char byte);
  // Skips white space and tells whether `byte` comes next, without taking it.
  bool next_is(char byte);
  // After white space, the end of the text.
  bool at_end();

  // Each reads one value of its kind after white space; false when the next value is another kind
  // or refused.
  bool read_string(std::string& out);
  bool read_null();
  bool read_boolean(bool& out);
  // An integer's sign and magnitude: at most 2^63 when negative ("-0" is a negative zero).
  struct Integer {
    bool negative = false;
    std::uint64_t magnitude = 0;
  };
  // An integer: no fraction, no exponent.
  bool read_integer(Integer& out);
  // Any value at all, checked and dropped.
  bool skip_value(std::size_t depth);

 private:
  void skip_white_space();
  bool read_literal(std::string_view word);
  // A number of any form; `whole` says whether it has neither fraction nor exponent.
  bool read_number(Integer& integer, bool& whole);
  bool read_escape(std::string& out);
  bool skip_container(char close, std::size_t depth);

  std::string_view text_;
  std::size_t at_ = 0;
  // Keys of the objects skip_value is inside, one per depth, kept for reuse.
  std::vector<ObjectKeys> keys_;
  std::string scratch_;
};

}  // namespace ovidra::json
