/*
 * Builds JSON text by appending to out_ as the calls arrive. Keys and values pass through
 * start_value, which decides on comma and line break from after_key_ and from filled_, a stack
 * with one flag per open container; close pops that stack. value() walks a whole Value recursively
 * through the same public calls. run_in_open_array copies the nesting state so that elements can
 * be written apart, and append_run joins their text in the order it is called.
 */
#include "common/json/text_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include "common/json/float_text.h"
#include "common/json/plain_bytes.h"
#include "common/text/utf8.h"

namespace ovidra::json {
namespace {

void append_escape(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (byte) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
  }
}

// What each byte needs inside a string: nothing, an escape, or (above ASCII) the UTF-8 check.
enum ByteClass : unsigned char { kPlain, kEscaped, kWide };

// Value initialization sets each entry to zero, which is kPlain as long as it stays the first
// enumerator; the loop fills in the exceptions.
constexpr std::array<ByteClass, 256> kByteClasses = [] {
  std::array<ByteClass, 256> classes{};
  for (std::size_t byte = 0; byte < classes.size(); ++byte) {
    if (byte < 0x20 || byte == '"' || byte == '\\') {
      classes[byte] = kEscaped;
    } else if (byte >= 0x80) {
      classes[byte] = kWide;
    }
  }
  return classes;
}();

// One pass over the bytes; plain runs go out in one append, and only text with bytes above ASCII
// is checked for UTF-8.
void append_string(std::string& out, std::string_view text) {
  out += '"';
  // Start of the bytes not yet copied to `out`. For a"b the quote at 1 flushes a, its escape is
  // appended, `plain` becomes 2, and the append after the loop copies b.
  std::size_t plain = 0;
  bool wide = false;
  for (std::size_t at = 0; at < text.size();) {
    at += plain_prefix(text.substr(at));
    // Looks up at most eight bytes one by one before trying plain_prefix again. At least one byte
    // is consumed whenever any are left, so the outer loop advances even on a prefix of zero.
    for (const std::size_t stop = std::min(at + 8, text.size()); at < stop; ++at) {
      const auto byte = static_cast<unsigned char>(text[at]);
      const ByteClass kind = kByteClasses[byte];
      if (kind == kPlain) continue;
      if (kind == kWide) {
        wide = true;
        continue;
      }
      out.append(text.data() + plain, at - plain);
      append_escape(out, byte);
      plain = at + 1;
    }
  }
  // Runs after the loop, so `out` already holds the opening quote and any flushed part when this
  // throws.
  if (wide && !text::is_valid_utf8(text)) throw std::invalid_argument("JSON 字符串不是有效的 UTF-8");
  out.append(text.data() + plain, text.size() - plain);
  out += '"';
}

template <typename Integer>
void append_integer(std::string& out, Integer value) {
  // The longest 64-bit integers, such as -9223372036854775808, take 20 characters, so to_chars
  // cannot run out of room. It writes no terminating NUL; result.ptr marks the end.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

}  // namespace

void TextWriter::begin_array() {
  start_value();
  out_ += '[';
  // Pushed after start_value, which still has to see the flag of the enclosing container.
  filled_.push_back(false);
}

void TextWriter::end_array() { close(']'); }

void TextWriter::begin_object() {
  start_value();
  out_ += '{';
  filled_.push_back(false);
}

void TextWriter::end_object() { close('}'); }

void TextWriter::key(std::string_view name) {
  start_value();
  append_string(out_, name);
  out_ += layout_ == Layout::kPretty ? ": " : ":";
  // Set after start_value, which would otherwise take the key for a value and leave out its
  // separator.
  after_key_ = true;
}

void TextWriter::null() {
  start_value();
  out_ += "null";
}

void TextWriter::boolean(bool value) {
  start_value();
  out_ += value ? "true" : "false";
}

void TextWriter::signed_integer(std::int64_t value) {
  start_value();
  append_integer(out_, value);
}

void TextWriter::unsigned_integer(std::uint64_t value) {
  start_value();
  append_integer(out_, value);
}

void TextWriter::number(double value) {
  // Tested before start_value because null() calls it too; a second call would add another
  // separator.
  if (!std::isfinite(value)) return null();
  start_value();
  append_float_text(out_, value);
}

void TextWriter::string(std::string_view value) {
  start_value();
  append_string(out_, value);
}

void TextWriter::value(const Value& value) {
  switch (value.type()) {
    case Value::value_t::null:
      return null();
    case Value::value_t::boolean:
      return boolean(value.get<bool>());
    case Value::value_t::number_integer:
      return integer(value.get<Value::number_integer_t>());
    case Value::value_t::number_unsigned:
      return integer(value.get<Value::number_unsigned_t>());
    case Value::value_t::number_float:
      return number(value.get<double>());
    case Value::value_t::string:
      return string(value.get_ref<const Value::string_t&>());
    case Value::value_t::array:
      begin_array();
      // The parameter hides the method of the same name, hence this->.
      for (const Value& element : value) this->value(element);
      return end_array();
    case Value::value_t::object:
      begin_object();
      for (const auto& [name, member] : value.items()) {
        key(name);
        this->value(member);
      }
      return end_object();
    case Value::value_t::binary:
    case Value::value_t::discarded:
      break;
  }
  throw std::invalid_argument("该 JSON 值无法写出");
}

TextWriter TextWriter::run_in_open_array(bool follows_elements) const {
  TextWriter run(layout_);
  run.filled_ = filled_;
  // The run's first element consults this flag: true gives it a leading comma, false leaves the
  // comma out.
  if (!run.filled_.empty()) run.filled_.back() = follows_elements;
  return run;
}

void TextWriter::append_run(const TextWriter& run) {
  // An empty run must not mark the array as filled, or an empty array would close on a new line
  // and a later first element would get a comma.
  if (run.out_.empty()) return;
  out_ += run.out_;
  filled_.back() = true;
}

void TextWriter::start_value() {
  // The key has already written the separator and marked the object as filled.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (filled_.empty()) return;
  // Read before the flag is set, since the next line overwrites it.
  const bool first = !filled_.back();
  filled_.back() = true;
  if (layout_ == Layout::kCompact) {
    if (!first) out_ += ',';
    return;
  }
  break_line(first ? 1 : 0);
}

void TextWriter::close(char bracket) {
  // The flag is read before the pop, and the line break comes after it, so the bracket is indented
  // like the line that opened the container.
  const bool filled = filled_.back();
  filled_.pop_back();
  if (filled && layout_ == Layout::kPretty) break_line(1);
  out_ += bracket;
}

// In the pretty layout: the separator (unless `skip` leaves it out), a line break and the
// indentation of the present depth, in one append while the indentation is short.
void TextWriter::break_line(std::size_t skip) {
  static constexpr std::string_view kBreak =
      ",\n                                                                                ";
  // At depth 2 the indent is 4: a later item copies six bytes, comma, line break and four spaces,
  // and a first item skips the comma and copies five.
  const std::size_t indent = filled_.size() * 2;
  if (indent + 2 <= kBreak.size()) {
    out_.append(kBreak.data() + skip, indent + 2 - skip);
    return;
  }
  out_.append(kBreak.data() + skip, 2 - skip);
  out_.append(indent, ' ');
}

}  // namespace ovidra::json
