#include "common/json/strict_reader.h"

#include <algorithm>
#include <iterator>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/json/object_keys.h"
#include "common/text/utf8.h"

namespace ovidra::json {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// A duplicate key is named in the message, cut to this many bytes.
constexpr std::size_t kShownKeyBytes = 64;

// A byte iterator that publishes how far the parser has read, so refusals raised from the builder
// (which the parser's callbacks do not tell where they are) can still name an offset.
class TrackedByte {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackedByte(const char* at, const char** published) : at_(at), published_(published) {}
  reference operator*() const { return *at_; }
  TrackedByte& operator++() {
    *published_ = ++at_;
    return *this;
  }
  TrackedByte operator++(int) {
    TrackedByte before = *this;
    ++*this;
    return before;
  }
  bool operator==(const TrackedByte& other) const { return at_ == other.at_; }

 private:
  const char* at_;
  const char** published_;
};

// Where the string whose closing quote sits at `closing_quote` opens: the nearest quote before it that
// is not escaped (preceded by an even run of backslashes).
std::size_t string_start(std::string_view text, std::size_t closing_quote) {
  for (std::size_t i = closing_quote; i-- > 0;) {
    if (text[i] != '"') continue;
    std::size_t backslashes = 0;
    while (backslashes < i && text[i - 1 - backslashes] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return i;
  }
  return closing_quote;
}

// The parser's exception id for a number it cannot hold (out_of_range.406).
constexpr int kNumberOutOfRange = 406;

std::string describe_parser_error(const nlohmann::detail::exception& fault) {
  const std::string_view what = fault.what();
  if (fault.id == kNumberOutOfRange) return "数字超出范围";
  if (what.find("ill-formed UTF-8") != std::string_view::npos) return "无效的 UTF-8 编码";
  if (what.find("invalid string") != std::string_view::npos) return "字符串无效";
  if (what.find("unexpected end of input") != std::string_view::npos) return "JSON 文本不完整";
  if (what.find("expected end of input") != std::string_view::npos) return "JSON 值后有多余内容";
  return "JSON 语法错误";
}

// Builds the Value from the parser's events and applies the rules the parser itself does not know:
// duplicate keys, integers beyond 64 bits, the depth limit.
class StrictBuilder {
 public:
  using number_integer_t = Value::number_integer_t;
  using number_unsigned_t = Value::number_unsigned_t;
  using number_float_t = Value::number_float_t;
  using string_t = Value::string_t;
  using binary_t = Value::binary_t;

  StrictBuilder(std::string_view text, const char* const* read_up_to) : text_(text), read_up_to_(read_up_to) {}

  Value take_result() { return std::move(root_); }
  ParseError take_error() { return std::move(error_); }

  bool null() { return place(Value(nullptr)); }
  bool boolean(bool value) { return place(Value(value)); }
  bool number_integer(number_integer_t value) { return place(Value(value)); }
  bool number_unsigned(number_unsigned_t value) { return place(Value(value)); }
  bool string(string_t& value) { return place(Value(std::move(value))); }
  bool binary(binary_t&) { return refuse("JSON 语法错误", read_offset()); }

  bool number_float(number_float_t value, const string_t& literal) {
    // The parser hands integers that overflow 64 bits over as floats; keeping them would silently
    // round the value. (The literal's decimal point is the C locale's, so look for what is not a digit.)
    if (literal.find_first_not_of("-0123456789") == string_t::npos) {
      return refuse("整数超出 64 位范围", number_start(literal));
    }
    return place(Value(value));
  }

  bool start_object(std::size_t) {
    if (!open(Value(Value::value_t::null), true)) return false;
    if (objects_.size() < object_depth_) objects_.emplace_back();
    return true;
  }

  bool key(string_t& name) {
    ObjectFrame& object = objects_[object_depth_ - 1];
    if (object.keys.add(name)) return true;
    const std::string_view shown = text::truncate_to_bytes(name, kShownKeyBytes);
    return refuse("重复的键 \"" + std::string(shown) + (shown.size() < name.size() ? "…\"" : "\""),
                  string_start(text_, read_offset() - 1));
  }

  bool end_object() {
    ObjectFrame& object = objects_[object_depth_ - 1];
    Value& slot = *open_.back().slot;
    slot = Value(Value::value_t::object);
    auto& members = *slot.get_ptr<Value::object_t*>();
    members.reserve(object.values.size());
    for (std::size_t i = 0; i < object.values.size(); ++i) {
      // Straight into the member vector: the keys are known to be distinct, so the map's own
      // search-before-insert would only repeat the duplicate check.
      members.Container::emplace_back(std::move(object.keys[i]), std::move(object.values[i]));
    }
    object.keys.clear();
    object.values.clear();
    --object_depth_;
    open_.pop_back();
    return true;
  }

  bool start_array(std::size_t) { return open(Value(Value::value_t::array), false); }

  bool end_array() {
    open_.pop_back();
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& fault) {
    // `position` counts the bytes read, the one at fault included.
    return refuse(describe_parser_error(fault), position == 0 ? 0 : position - 1);
  }

 private:
  struct ObjectFrame {
    ObjectKeys keys;
    std::vector<Value> values;
  };
  // Open values point into the frames' member vectors, which must move, not copy, when objects_ grows.
  static_assert(std::is_nothrow_move_constructible_v<ObjectFrame>);
  struct OpenValue {
    Value* slot;
    bool is_object;
  };

  std::size_t read_offset() const { return static_cast<std::size_t>(*read_up_to_ - text_.data()); }

  // The parser has read one byte past a number unless the text ended there; either way the number is
  // the last copy of its digits that starts no later than `read - size`.
  std::size_t number_start(const string_t& literal) const {
    const std::size_t read = read_offset();
    const std::size_t start = text_.rfind(literal, read - std::min(read, literal.size()));
    return start == std::string_view::npos ? read : start;
  }

  bool open(Value container, bool is_object) {
    if (open_.size() == kMaxDepth) return refuse("嵌套层数过多", read_offset() - 1);
    Value* slot = insert(std::move(container));
    open_.push_back({slot, is_object});
    if (is_object) ++object_depth_;
    return true;
  }

  bool place(Value&& value) {
    insert(std::move(value));
    return true;
  }

  // Puts a finished value (or a container about to be filled) where the document has it. The pointer
  // stays valid while the container is open: nothing is added to its parent until it closes.
  Value* insert(Value&& value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    if (open_.back().is_object) {
      auto& values = objects_[object_depth_ - 1].values;
      values.push_back(std::move(value));
      return &values.back();
    }
    auto& elements = *open_.back().slot->get_ptr<Value::array_t*>();
    elements.push_back(std::move(value));
    return &elements.back();
  }

  bool refuse(std::string message, std::size_t offset) {
    error_ = {std::move(message), offset};
    return false;
  }

  std::string_view text_;
  const char* const* read_up_to_;
  Value root_;
  ParseError error_;
  std::vector<OpenValue> open_;
  // Members of the open objects, one frame per object depth, reused by later objects at that depth.
  // Members are gathered apart from the object because the object's own member vector copies every
  // member (its keys are const) each time it grows.
  std::vector<ObjectFrame> objects_;
  std::size_t object_depth_ = 0;
};

}  // namespace

std::optional<Value> parse_strict(std::string_view text, ParseError* error) {
  if (text.starts_with(kByteOrderMark)) {
    if (error) *error = {"不接受字节顺序标记", 0};
    return std::nullopt;
  }
  const char* read_up_to = text.data();
  StrictBuilder builder(text, &read_up_to);
  const TrackedByte first(text.data(), &read_up_to);
  const TrackedByte last(text.data() + text.size(), &read_up_to);
  if (Value::sax_parse(first, last, &builder)) {
    // The parser ends the text at a raw NUL, so one after the value would hide whatever follows it.
    if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
      if (error) *error = {"JSON 值后有多余内容", nul};
      return std::nullopt;
    }
    return builder.take_result();
  }
  if (error) *error = builder.take_error();
  return std::nullopt;
}

}  // namespace ovidra::json
