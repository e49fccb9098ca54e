#include "common/json/writer.h"

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string_view>

#include "common/json/float_text.h"
#include "common/text/utf8.h"

namespace ovidra::json {
namespace {

enum class Layout { kCompact, kPretty };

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

// Plain runs go out in one append.
void append_string(std::string& out, std::string_view text) {
  if (!text::is_valid_utf8(text)) throw std::invalid_argument("JSON 字符串不是有效的 UTF-8");
  out += '"';
  std::size_t plain = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
    out.append(text.data() + plain, at - plain);
    append_escape(out, byte);
    plain = at + 1;
  }
  out.append(text.data() + plain, text.size() - plain);
  out += '"';
}

template <typename Integer>
void append_integer(std::string& out, Integer value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void append_float(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  append_float_text(out, value);
}

class Writer {
 public:
  explicit Writer(Layout layout) : layout_(layout) {}

  std::string take() { return std::move(out_); }

  void write(const Value& value) {
    switch (value.type()) {
      case Value::value_t::null:
        out_ += "null";
        return;
      case Value::value_t::boolean:
        out_ += value.get<bool>() ? "true" : "false";
        return;
      case Value::value_t::number_integer:
        append_integer(out_, value.get<Value::number_integer_t>());
        return;
      case Value::value_t::number_unsigned:
        append_integer(out_, value.get<Value::number_unsigned_t>());
        return;
      case Value::value_t::number_float:
        append_float(out_, value.get<double>());
        return;
      case Value::value_t::string:
        append_string(out_, value.get_ref<const Value::string_t&>());
        return;
      case Value::value_t::array:
        write_array(value);
        return;
      case Value::value_t::object:
        write_object(value);
        return;
      case Value::value_t::binary:
      case Value::value_t::discarded:
        break;
    }
    throw std::invalid_argument("该 JSON 值无法写出");
  }

 private:
  void write_array(const Value& array) {
    if (array.empty()) {
      out_ += "[]";
      return;
    }
    out_ += '[';
    ++depth_;
    bool first = true;
    for (const auto& element : array) {
      start_item(first);
      write(element);
    }
    --depth_;
    close(']');
  }

  void write_object(const Value& object) {
    if (object.empty()) {
      out_ += "{}";
      return;
    }
    out_ += '{';
    ++depth_;
    bool first = true;
    for (const auto& [key, member] : object.items()) {
      start_item(first);
      append_string(out_, key);
      out_ += layout_ == Layout::kPretty ? ": " : ":";
      write(member);
    }
    --depth_;
    close('}');
  }

  void start_item(bool& first) {
    if (!first) out_ += ',';
    first = false;
    new_line();
  }

  void close(char bracket) {
    new_line();
    out_ += bracket;
  }

  void new_line() {
    if (layout_ == Layout::kCompact) return;
    out_ += '\n';
    out_.append(depth_ * 2, ' ');
  }

  Layout layout_;
  std::string out_;
  std::size_t depth_ = 0;
};

std::string write(const Value& value, Layout layout) {
  Writer writer(layout);
  writer.write(value);
  return writer.take();
}

}  // namespace

std::string write_compact(const Value& value) { return write(value, Layout::kCompact); }

std::string write_pretty(const Value& value) { return write(value, Layout::kPretty); }

}  // namespace ovidra::json
