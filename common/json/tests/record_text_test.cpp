/*
 * Checks the direct conversion between record structs and JSON text against the path through a
 * Value tree. The list reader must accept and refuse the same texts as parse_strict followed by
 * read_record, and give equal records. The writer must give the same text as write_compact and
 * write_pretty over an encoded tree, and refuse the same invalid strings. The field tables below
 * feed both paths, so a difference in a result points to one of the paths and not to the test's
 * data.
 */
#include "common/json/record_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/json/strict_reader.h"
#include "common/json/writer.h"
#include "common/text/utf8.h"

namespace ovidra::json {
namespace {

// Every kind of field the list reader takes.
struct ListedRecord {
  std::string name;
  std::uint64_t count = 0;
  std::int64_t offset = 0;
  std::int32_t small = 0;
  bool flag = false;
  std::optional<std::string> note;
  std::optional<std::uint64_t> when;
  // What a null or absent label reads as, since its table entry names no other fallback.
  std::string label = "start";
  // Starts at 0 while the table says absent_as(7), so a reader that forgets the fallback yields a
  // visibly different record.
  std::uint64_t level = 0;
  bool operator==(const ListedRecord&) const = default;
};

// `roles` is left out of the text while empty, which tests that rule inside nested records and not
// just at the top level.
struct Credit {
  std::string name;
  std::vector<std::string> roles;
  bool operator==(const Credit&) const = default;
};

// A single required string, so the string scan tests can wrap a text in the smallest possible
// record.
struct Named {
  std::string name;
};

// What the writer takes beyond the flat fields: lists, nested records, doubles, fields left out.
struct WrittenRecord {
  ListedRecord flat;
  std::vector<Credit> people;
  std::optional<Credit> lead;
  std::optional<double> rating;
  double score = 0;
  std::vector<std::string> tags;
  std::string hidden;
};

}  // namespace

template <>
struct RecordFields<ListedRecord> {
  // Covers the three kinds of entry. `small` may be absent but not null because its member is no
  // std::optional, `note` and `when` take both, and `label` takes null because it is nullable.
  static inline const auto fields =
      std::make_tuple(required("name", &ListedRecord::name), required("count", &ListedRecord::count),
                      required("offset", &ListedRecord::offset), optional("small", &ListedRecord::small),
                      required("flag", &ListedRecord::flag), optional("note", &ListedRecord::note),
                      optional("when", &ListedRecord::when), nullable("label", &ListedRecord::label),
                      optional("level", &ListedRecord::level).absent_as(7));
};

template <>
struct RecordFields<Credit> {
  static inline const auto fields =
      std::make_tuple(required("name", &Credit::name), optional("roles", &Credit::roles).unless_empty());
};

template <>
struct RecordFields<Named> {
  static inline const auto fields = std::make_tuple(required("name", &Named::name));
};

template <>
struct RecordFields<WrittenRecord> {
  // Only `hidden` is left out while empty. `people` and `tags` have no such rule, so their empty
  // lists are still written.
  static inline const auto fields =
      std::make_tuple(required("flat", &WrittenRecord::flat), required("people", &WrittenRecord::people),
                      optional("lead", &WrittenRecord::lead), optional("rating", &WrittenRecord::rating),
                      required("score", &WrittenRecord::score), required("tags", &WrittenRecord::tags),
                      optional("hidden", &WrittenRecord::hidden).unless_empty());
};

namespace {

// The tree path the list reader stands in for: the strict reader, then the record reader per element.
std::optional<std::vector<ListedRecord>> through_tree(std::string_view text) {
  // Gives nullopt when the text is refused, when the top value is no array, or when a single
  // element fails to read. There is no partial result, and the list reader has to match that.
  const std::optional<Value> value = parse_strict(text);
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<ListedRecord> records;
  for (const Value& item : *value) {
    std::optional<ListedRecord> record = read_record<ListedRecord>(item);
    if (!record) return std::nullopt;
    records.push_back(std::move(*record));
  }
  return records;
}

// The four required members without braces, so cases can add members, repeat the record or leave
// it unclosed.
const std::string kBaseFields = R"("name":"a","count":1,"offset":-1,"flag":true)";

// One record of the base fields plus `more` (members with their leading comma).
std::string one_record(const std::string& more) { return "[{" + kBaseFields + more + "}]"; }

// Puts `depth` arrays under an unknown key. The list and the record around them add two levels, so
// kMaxDepth - 2, or 510, reaches the limit of 512 exactly and one more exceeds it.
std::string nested_in_record(std::size_t depth) {
  return one_record(",\"x\":" + std::string(depth, '[') + std::string(depth, ']'));
}

// Objects nested `depth` deep under an unknown key, each with a key after its inner object:
// {"a":{"a":...{},"b":1...},"b":1}.
std::string objects_in_record(std::size_t depth) {
  // The loop starts at 1 because "{}" is already one level: a depth of 2 gives {"a":{},"b":1}. The
  // "b" after the inner object makes the reader return to the outer object's keys once the inner
  // one has closed.
  std::string inner = "{}";
  for (std::size_t i = 1; i < depth; ++i) inner = "{\"a\":" + inner + ",\"b\":1}";
  return one_record(",\"x\":" + inner);
}

// `reads` is the verdict expected of both paths.
struct ListCase {
  std::string text;
  bool reads;
};

TEST(RecordText, ListReaderAgreesWithTheTreePath) {
  using namespace std::string_literals;
  // The s suffix gives a std::string of the literal's full length, so "[]\0"s has three bytes.
  // Built from a plain literal, the text would stop at the NUL and the case would test nothing but
  // "[]".
  const std::vector<ListCase> cases = {
      // The document around the records; nothing may follow the list, a NUL byte included.
      {"[]", true},
      {" \t\r\n[ ]\n", true},
      {one_record(""), true},
      {"[{" + kBaseFields + "},{" + kBaseFields + "}]", true},
      {"", false},
      {"  ", false},
      {"[", false},
      {"[{" + kBaseFields + "}", false},
      {"[{" + kBaseFields + "},]", false},
      {"[,{" + kBaseFields + "}]", false},
      {"[]\0"s, false},
      {"[] \t\0\0\0"s, false},
      {"[]\0 [1,"s, false},
      {one_record("") + "\0"s, false},
      {one_record("") + "\n\0\"name\":\""s, false},
      {one_record("") + " x", false},
      {one_record("") + "[]", false},
      {"\xEF\xBB\xBF[]", false},
      {"{}", false},
      {"\"x\"", false},
      {"null", false},
      {"[1]", false},
      {"[[]]", false},
      {"[null]", false},
      {"[{" + kBaseFields + ",}]", false},
      {"[{" + kBaseFields + " \"more\":1}]", false},
      {"[{\"name\" \"a\"}]", false},
      {"/* note */ []", false},
      {"[\f]", false},
      {"[\xC2\xA0]", false},
      // Keys.
      {one_record(R"(,"name":"b")"), false},
      {one_record(R"(,"x":1,"x":2)"), false},
      {one_record(R"(,"\u006eame":"b")"), false},
      {one_record(R"(,"x":{"k":1,"k":2})"), false},
      {one_record(R"(,"x":[{"k":1},{"k":2}],"y":{"name":1,"k":{"k":1}})"), true},
      {one_record(R"(,"x":{"a":[1,{"b":{"c":1,"c":2}}]})"), false},
      {one_record(R"(,"Name":"b")"), true},
      // Types and ranges of the fields.
      {R"([{"name":"a","count":"1","offset":-1,"flag":true}])", false},
      {R"([{"name":"a","count":1.0,"offset":-1,"flag":true}])", false},
      {R"([{"name":"a","count":1e2,"offset":-1,"flag":true}])", false},
      {R"([{"name":"a","count":-1,"offset":-1,"flag":true}])", false},
      {R"([{"name":"a","count":-0,"offset":-1,"flag":true}])", true},
      {R"([{"name":"a","count":18446744073709551615,"offset":-1,"flag":true}])", true},
      {R"([{"name":"a","count":18446744073709551616,"offset":-1,"flag":true}])", false},
      {R"([{"name":"a","count":1,"offset":-9223372036854775808,"flag":true}])", true},
      {R"([{"name":"a","count":1,"offset":-9223372036854775809,"flag":true}])", false},
      {R"([{"name":"a","count":1,"offset":9223372036854775807,"flag":true}])", true},
      {R"([{"name":"a","count":1,"offset":9223372036854775808,"flag":true}])", false},
      {R"([{"name":"a","count":1,"offset":-0,"flag":true}])", true},
      {one_record(R"(,"small":2147483647)"), true},
      {one_record(R"(,"small":2147483648)"), false},
      {one_record(R"(,"small":-2147483648)"), true},
      {one_record(R"(,"small":-2147483649)"), false},
      {one_record(R"(,"small":null)"), false},
      {R"([{"name":"a","count":1,"offset":-1,"flag":"true"}])", false},
      {R"([{"name":"a","count":1,"offset":-1,"flag":null}])", false},
      {R"([{"name":"a","count":1,"offset":-1,"flag":1}])", false},
      {R"([{"name":"a","count":1,"offset":-1,"flag":false}])", true},
      {R"([{"name":null,"count":1,"offset":-1,"flag":true}])", false},
      {R"([{"name":1,"count":1,"offset":-1,"flag":true}])", false},
      {R"([{"count":1,"offset":-1,"flag":true}])", false},
      {R"([{"name":"a","count":1,"offset":-1}])", false},
      {R"([{"flag":true,"offset":-1,"count":1,"name":"a"}])", true},
      // Optional and nullable fields.
      {one_record(R"(,"note":null,"when":null)"), true},
      {one_record(R"(,"note":"n","when":5)"), true},
      {one_record(R"(,"note":1)"), false},
      {one_record(R"(,"when":-5)"), false},
      {one_record(R"(,"when":"5")"), false},
      {one_record(R"(,"label":null)"), true},
      {one_record(R"(,"label":"x")"), true},
      {one_record(R"(,"label":1)"), false},
      {one_record(R"(,"level":3)"), true},
      {one_record(R"(,"level":null)"), false},
      // Values of unknown keys are read in full.
      {one_record(R"(,"x":1e400)"), false},
      {one_record(R"(,"x":-1e400)"), false},
      {one_record(R"(,"x":1e-400)"), true},
      {one_record(R"(,"x":-0.0)"), true},
      {one_record(R"(,"x":1.5E+2)"), true},
      {one_record(R"(,"x":99999999999999999999)"), false},
      {one_record(R"(,"x":-9223372036854775809)"), false},
      {one_record(R"(,"x":01)"), false},
      {one_record(R"(,"x":1.)"), false},
      {one_record(R"(,"x":.5)"), false},
      {one_record(R"(,"x":+1)"), false},
      {one_record(R"(,"x":-)"), false},
      {one_record(R"(,"x":1e)"), false},
      {one_record(R"(,"x":NaN)"), false},
      {one_record(R"(,"x":tru)"), false},
      {one_record(R"(,"x":[true,false,null])"), true},
      {one_record(R"(,"x":nul)"), false},
      {one_record(R"(,"x":'a')"), false},
      {one_record(R"(,"x":[1,])"), false},
      {one_record(R"(,"x":{"a" 1})"), false},
      {one_record(R"(,"x":{,})"), false},
      {one_record(R"(,"x":{})"), true},
      // Strings.
      {one_record(R"(,"note":"\"\\\/\b\f\n\r\t\u0000\u00e9\u4e2d")"), true},
      {one_record(R"(,"note":"\ud83d\ude00")"), true},
      {one_record(R"(,"note":"\ud800")"), false},
      {one_record(R"(,"note":"\udc00")"), false},
      {one_record(R"(,"note":"\ud83d\u0041")"), false},
      {one_record(R"(,"note":"\ud83d")"), false},
      {one_record(R"(,"note":"\x41")"), false},
      {one_record(R"(,"note":"\u00zz")"), false},
      {one_record(R"(,"note":"\u00e)"), false},
      {one_record(",\"note\":\"a\x01\""), false},
      {one_record(",\"note\":\"a\x1F\""), false},
      {one_record(",\"note\":\"a\x7F\""), true},
      {one_record(",\"note\":\"流浪地球 🌍\""), true},
      {one_record(",\"note\":\"a\xFF\""), false},
      {one_record(",\"note\":\"\xC0\xAF\""), false},
      {one_record(",\"note\":\"\xED\xA0\x80\""), false},
      {one_record(",\"x\":\"\xE6\xB5\""), false},
      {one_record(",\"note\":\"open"), false},
      // Nesting: the list and its record are two of the containers the limit counts.
      {nested_in_record(kMaxDepth - 2), true},
      {nested_in_record(kMaxDepth - 1), false},
      {one_record(",\"x\":" + std::string(1'000'000, '[')), false},
      {objects_in_record(kMaxDepth - 2), true},
      {objects_in_record(kMaxDepth - 1), false},
      // Long strings and numbers.
      {one_record(",\"note\":\"" + std::string(1 << 20, 'a') + "\xC3\xA9\""), true},
      {one_record(",\"x\":\"" + std::string(1 << 20, 'a') + "\\u00e9\\\""), false},
      {one_record(",\"x\":" + std::string(100'000, '9')), false},
      {one_record(",\"x\":0." + std::string(100'000, '1')), true},
      {one_record(",\"x\":1" + std::string(400, '0') + ".0"), false},
  };
  for (const ListCase& c : cases) {
    const std::optional<std::vector<ListedRecord>> tree = through_tree(c.text);
    // Pins the tree path to the written verdict first. Without this, both paths could go wrong in
    // the same way and still agree. The cut to 200 bytes keeps failure messages readable, as some
    // texts run to a million bytes.
    EXPECT_EQ(tree.has_value(), c.reads) << c.text.substr(0, 200);
    // Compares the optionals whole, so one check covers the refusal as well as the contents of the
    // records.
    EXPECT_EQ(read_record_list<ListedRecord>(c.text), tree) << c.text.substr(0, 200);
  }
}

TEST(RecordText, ListReaderFillsEveryField) {
  // The first record carries the largest uint64 and the smallest int64, plus an unknown key whose
  // inner "name" must not overwrite the record's own. The second leaves out `small`, `note`,
  // `when` and `level` and gives a null `label`.
  const auto read = read_record_list<ListedRecord>(
      R"([{"name":"\u4e2d\n","count":18446744073709551615,"offset":-9223372036854775808,"small":-5,)"
      R"("flag":true,"note":"n","when":0,"label":"x","level":3,"other":{"name":"b"}},)"
      R"({"name":"","count":0,"offset":0,"flag":false,"label":null}])");
  ASSERT_TRUE(read);
  // The values follow the declaration order of ListedRecord. The second record ends in "start" and
  // 7, the first from the struct's initial value and the second from the table's fallback.
  const std::vector<ListedRecord> expected = {
      {"中\n", std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::int64_t>::min(), -5, true, "n", 0,
       "x", 3},
      {"", 0, 0, 0, false, std::nullopt, std::nullopt, "start", 7},
  };
  EXPECT_EQ(*read, expected);
}

// Strings are scanned eight bytes at a time where they are plain; a byte that needs care must be
// found at every offset of that scan, when writing and when reading.
TEST(RecordText, StringsAreScannedAlikeAtEveryOffset) {
  // Mixes bytes that must be escaped (quote, backslash, 0x01, 0x1F), one that must not (0x7F),
  // whole two- and three-byte characters, and invalid UTF-8: 0xFF, and 0xC3 without its second
  // byte.
  const std::string specials[] = {"\"", "\\", "\x01", "\x1F", "\x7F", "\xC3\xA9", "\xE4\xB8\xAD", "\xFF", "\xC3"};
  // Up to 19 plain bytes around the special one cover texts shorter than one eight-byte step,
  // texts longer than two, and the leftovers at the end.
  for (std::size_t length = 0; length < 20; ++length) {
    // `at` may equal `length`, which puts the special byte last, right before the closing quote.
    for (std::size_t at = 0; at <= length; ++at) {
      for (const std::string& special : specials) {
        std::string text(length, 'a');
        text.insert(at, special);
        SCOPED_TRACE(::testing::PrintToString(text));
        const Value value(text);
        if (!text::is_valid_utf8(text)) {
          EXPECT_THROW(write_compact(value), std::invalid_argument);
          // The text is put together by hand because the writer has just refused to produce it.
          // The invalid bytes therefore reach the reader unescaped between the quotes.
          const std::string raw = "[{\"name\":\"" + text + "\"}]";
          EXPECT_FALSE(read_record_list<Named>(raw));
          continue;
        }
        const std::string written = write_compact(value);
        // The JSON library's own dump serves as the reference for which bytes are escaped and how.
        EXPECT_EQ(written, value.dump());
        // `written` already has its quotes, so it goes straight after the colon.
        const auto read = read_record_list<Named>("[{\"name\":" + written + "}]");
        ASSERT_TRUE(read);
        EXPECT_EQ(read->at(0).name, text);
      }
    }
  }
}

// Fills the record with values that are awkward to write. `rating` and `hidden` stay unset so that
// callers can change them.
WrittenRecord written_sample() {
  WrittenRecord rich;
  // The name needs escapes for the quote, the backslash, the tab and 0x01, but not for 0x7F. The
  // smallest int64 is spelled as a subtraction because 9223372036854775808 does not fit a signed
  // 64-bit literal, even with a minus in front.
  rich.flat = {"名\"称\\\t\x01\x7F", 18446744073709551615u, -9223372036854775807 - 1, -3, true, std::nullopt, 9, "", 0};
  // The second credit has no roles, so its object should hold just the name.
  rich.people = {{"吴京", {"导演", "主演"}}, {"b", {}}};
  rich.lead = Credit{"c", {"x"}};
  rich.score = 0.1;
  rich.tags = {};
  return rich;
}

TEST(RecordText, WriterGivesTheTextOfTheTreeInBothLayouts) {
  WrittenRecord empty;
  WrittenRecord full = written_sample();
  WrittenRecord non_finite = written_sample();
  // JSON has no form for NaN or infinity, so both writers must put the same substitute in their
  // place, in an optional double as well as in a plain one.
  non_finite.rating = std::numeric_limits<double>::quiet_NaN();
  non_finite.score = std::numeric_limits<double>::infinity();
  non_finite.hidden = "shown";
  non_finite.lead.reset();
  // No records, one record of initial values, and two filled ones: together they test the empty
  // list, empty lists inside a record, and the separators and indentation between neighbours.
  const std::vector<WrittenRecord> lists[] = {{}, {empty}, {full, non_finite}};
  for (const std::vector<WrittenRecord>& list : lists) {
    // encode builds the Value tree for the whole list, and its text is the expected result in each
    // layout.
    EXPECT_EQ(to_text(list, Layout::kCompact), write_compact(encode(list)));
    EXPECT_EQ(to_text(list, Layout::kPretty), write_pretty(encode(list)));
  }
}

TEST(RecordText, WriterRefusesInvalidUtf8LikeTheTreeWriter) {
  WrittenRecord rich = written_sample();
  // The bad byte sits in the second string of a nested list, after much valid text, so the check
  // has to reach every string and not only the top-level fields.
  rich.people[1].roles = {"ok", "bad\xFF"};
  // The tree writer sets the expectation: the direct writer must throw the same exception type in
  // both layouts.
  EXPECT_THROW(write_compact(encode(rich)), std::invalid_argument);
  EXPECT_THROW(to_text(rich, Layout::kCompact), std::invalid_argument);
  EXPECT_THROW(to_text(rich, Layout::kPretty), std::invalid_argument);
}

}  // namespace
}  // namespace ovidra::json
