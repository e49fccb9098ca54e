// Records of the codec (common/json/record_codec.h) straight to and from JSON text, with no Value
// in between: for large stored lists and replies, where building the tree costs more than the text.
//
// write_text puts a value the codec knows into a TextWriter exactly as writer(encode(value)) would:
// a record with a table as its object, fields in table order, an absent optional as null, a field
// marked unless_empty left out while empty, a list as an array. Types with a form of their own and
// doubles go through their Value. Throws std::invalid_argument as the writer does.
//
// read_record_list reads a JSON array of records whose fields are strings, booleans, integers or
// optionals of those. It gives what parse_strict followed by read_record on each element gives, and
// refuses what they refuse: any text parse_strict refuses (common/json/strict_cursor.h), a value
// that is no array, an element that is no object, a key given twice, a missing required field, a
// value of the wrong JSON type. Unknown keys are checked and skipped. A text it reads is valid
// UTF-8. read_record_run reads one run of such a list, for reading a long one in pieces. Pure; any
// thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/json/record_codec.h"
#include "common/json/strict_cursor.h"
#include "common/json/text_writer.h"

namespace ovidra::json {

template <class T>
void write_text(TextWriter& out, const T& value);

template <codec_detail::Tabled Record>
void write_record_text(TextWriter& out, const Record& record) {
  out.begin_object();
  std::apply(
      [&](const auto&... field) {
        const auto one = [&](const auto& f) {
          const auto& member = record.*f.member;
          if constexpr (requires { member.empty(); }) {
            if (f.omit_empty && member.empty()) return;
          }
          out.key(f.key);
          write_text(out, member);
        };
        (one(field), ...);
      },
      RecordFields<Record>::fields);
  out.end_object();
}

template <class T>
void write_text(TextWriter& out, const T& value) {
  using namespace codec_detail;
  if constexpr (kIsOptional<T>) {
    if (value) {
      write_text(out, *value);
    } else {
      out.null();
    }
  } else if constexpr (HasOwnForm<T>) {
    out.value(OwnForm<T>::write(value));
  } else if constexpr (Tabled<T>) {
    write_record_text(out, value);
  } else if constexpr (List<T>) {
    out.begin_array();
    for (const auto& item : value) write_text(out, item);
    out.end_array();
  } else if constexpr (std::same_as<T, std::string>) {
    out.string(value);
  } else if constexpr (std::same_as<T, bool>) {
    out.boolean(value);
  } else if constexpr (Integer<T>) {
    out.integer(value);
  } else {
    out.value(encode(value));
  }
}

// The compact or pretty text of a value the codec knows.
template <class T>
std::string to_text(const T& value, Layout layout) {
  TextWriter out(layout);
  write_text(out, value);
  return out.take();
}

namespace record_text_detail {

template <class T>
bool read_scalar(StrictCursor& in, T& out) {
  using namespace codec_detail;
  if constexpr (kIsOptional<T>) {
    if (in.next_is('n')) {
      if (!in.read_null()) return false;
      out.reset();
      return true;
    }
    typename T::value_type item{};
    if (!read_scalar(in, item)) return false;
    out = std::move(item);
    return true;
  } else if constexpr (std::same_as<T, std::string>) {
    return in.read_string(out);
  } else if constexpr (std::same_as<T, bool>) {
    return in.read_boolean(out);
  } else {
    static_assert(Integer<T>, "read_record_list reads strings, booleans, integers and optionals of them");
    StrictCursor::Integer number;
    if (!in.read_integer(number)) return false;
    if (number.magnitude == 0) {
      out = 0;
      return true;
    }
    if (!number.negative) {
      if (number.magnitude > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return false;
      out = static_cast<T>(number.magnitude);
      return true;
    }
    if constexpr (std::is_signed_v<T>) {
      // -magnitude >= min  <=>  magnitude - 1 <= max
      if (number.magnitude - 1 > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return false;
      out = static_cast<T>(-static_cast<std::int64_t>(number.magnitude - 1) - 1);
      return true;
    } else {
      return false;
    }
  }
}

// The record's object at nesting `depth` (containers open around it).
template <class Record>
bool read_object(StrictCursor& in, std::size_t depth, Record& out) {
  const auto& fields = RecordFields<Record>::fields;
  constexpr std::size_t kCount = std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>;
  static_assert(kCount <= 64, "one bit per field");
  if (!in.take('{')) return false;
  Record record{};
  std::uint64_t seen = 0;
  ObjectKeys unknown;
  std::string key;
  if (!in.take('}')) {
    while (true) {
      if (!in.read_string(key) || !in.take(':')) return false;
      bool known = false;
      bool read = true;
      std::size_t index = 0;
      std::apply(
          [&](const auto&... field) {
            const auto one = [&](const auto& f) {
              const std::size_t bit = index++;
              if (known || key != f.key) return;
              known = true;
              if (seen & (std::uint64_t{1} << bit)) {
                read = false;
                return;
              }
              seen |= std::uint64_t{1} << bit;
              if (f.presence == Presence::kNullable && in.next_is('n')) {
                read = in.read_null();
                if (f.absent_value) record.*f.member = *f.absent_value;
                return;
              }
              read = read_scalar(in, record.*f.member);
            };
            (one(field), ...);
          },
          fields);
      if (!read) return false;
      if (!known && (!unknown.add(key) || !in.skip_value(depth + 1))) return false;
      if (in.take('}')) break;
      if (!in.take(',')) return false;
    }
  }
  bool complete = true;
  std::size_t index = 0;
  std::apply(
      [&](const auto&... field) {
        const auto one = [&](const auto& f) {
          if (seen & (std::uint64_t{1} << index++)) return;
          if (f.presence == Presence::kRequired) complete = false;
          if (f.absent_value) record.*f.member = *f.absent_value;
        };
        (one(field), ...);
      },
      fields);
  if (!complete) return false;
  out = std::move(record);
  return true;
}

}  // namespace record_text_detail

// One run of an array's records, for a reader that cuts a long list and reads the runs on several
// threads. A run starts at `from`: 0, where the text (the array's "[") begins, or just after a ","
// between two elements. It reads records, each with the "," after it, until a "," leaves the cursor
// at `until` or beyond, or until the array's "]", after which only white space may follow. Runs
// whose ends meet the next run's start read what read_record_list reads; anything read_record_list
// refuses fails at least one run or leaves a gap between two.
template <class Record>
struct RecordRun {
  std::vector<Record> records;
  std::size_t end = 0;  // just after the last "," read, or the text's size when the array ended
  bool last = false;    // the array ended
};

template <codec_detail::Tabled Record>
std::optional<RecordRun<Record>> read_record_run(std::string_view text, std::size_t from, std::size_t until) {
  StrictCursor in(text, from);
  RecordRun<Record> run;
  const auto ended = [&] {
    if (!in.at_end()) return false;
    run.end = text.size();
    run.last = true;
    return true;
  };
  if (from == 0) {
    if (!in.take('[')) return std::nullopt;
    if (in.take(']')) return ended() ? std::optional(std::move(run)) : std::nullopt;
  }
  while (true) {
    Record record{};
    if (!record_text_detail::read_object(in, 1, record)) return std::nullopt;
    run.records.push_back(std::move(record));
    if (in.take(']')) return ended() ? std::optional(std::move(run)) : std::nullopt;
    if (!in.take(',')) return std::nullopt;
    if (in.offset() >= until) {
      run.end = in.offset();
      return run;
    }
  }
}

template <codec_detail::Tabled Record>
std::optional<std::vector<Record>> read_record_list(std::string_view text) {
  std::optional<RecordRun<Record>> whole = read_record_run<Record>(text, 0, std::string_view::npos);
  if (!whole || !whole->last) return std::nullopt;
  return std::move(whole->records);
}

}  // namespace ovidra::json
