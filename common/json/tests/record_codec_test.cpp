/*
 * Checks the conversion of structs to and from Value as driven by their field tables. Sample mixes
 * required, optional and nullable fields, Person nests inside it, and Signed goes through its own
 * write and read instead of a table. The tests write records and read them back, then feed in
 * objects that differ from a minimal valid one by a member or two. The specializations stand in
 * the named namespace, outside the unnamed ones, and must come before the first use that would
 * instantiate them.
 */
#include "common/json/record_codec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/json/strict_reader.h"
#include "common/json/writer.h"

namespace ovidra::json {
namespace {

struct Person {
  std::string name;
  std::optional<std::string> role;
  bool operator==(const Person&) const = default;
};

// The initial values matter to the tests: an absent or null `kind` falls back to the "movie" set
// here, whereas `role` starts empty and gets its fallback from the table, so the two sources can
// be told apart.
struct Sample {
  std::string id;
  std::optional<std::string> note;
  std::uint32_t count = 0;
  std::int64_t offset = 0;
  std::optional<double> rating;
  std::vector<Person> people;
  std::string kind = "movie";
  std::string role;
  bool flag = false;
  std::optional<Person> lead;
  std::deque<std::string> queue;
  std::set<std::string> seen;
  std::vector<std::string> skipped;
  bool operator==(const Sample&) const = default;
};

// A value written in a form of its own: a number tagged by its sign.
struct Signed {
  std::int64_t value = 0;
  bool operator==(const Signed&) const = default;
};

// Holds Signed as vector elements, so the codec has to find the value's own form while it walks a
// list.
struct Holder {
  std::vector<Signed> values;
};

}  // namespace

template <>
struct OwnForm<Signed> {
  // The sign and the magnitude are split: -3 becomes {"sign":"-","abs":3} and 4 becomes
  // {"sign":"+","abs":4}.
  static Value write(const Signed& s) { return {{"sign", s.value < 0 ? "-" : "+"}, {"abs", std::abs(s.value)}}; }
  static bool read(const Value& value, Signed& out) {
    // Decoding into a local keeps `out` unchanged when the form is refused.
    std::int64_t abs = 0;
    if (!value.is_object() || !value.contains("sign") || !decode(value["abs"], abs)) return false;
    out.value = value["sign"] == "-" ? -abs : abs;
    return true;
  }
};

template <>
struct RecordFields<Holder> {
  static inline const auto fields = std::make_tuple(required("values", &Holder::values));
};

template <>
struct RecordFields<Person> {
  // Lets a Person also be read from an array in table order: ["L",null] reads, while ["L"] is
  // refused because the role's place is missing. Writing still gives an object.
  static constexpr bool kArrayForm = true;
  static inline const auto fields = std::make_tuple(required("name", &Person::name), optional("role", &Person::role));
};

template <>
struct RecordFields<Sample> {
  // The order here is the key order of the written text, so moving an entry changes the output.
  // `skipped` combines two rules: null is accepted when reading, and the key is left out when
  // writing an empty list.
  static inline const auto fields = std::make_tuple(
      required("id", &Sample::id), optional("note", &Sample::note), required("count", &Sample::count),
      optional("offset", &Sample::offset), optional("rating", &Sample::rating), required("people", &Sample::people),
      nullable("kind", &Sample::kind), optional("role", &Sample::role).absent_as("main"),
      optional("flag", &Sample::flag), optional("lead", &Sample::lead), optional("queue", &Sample::queue),
      optional("seen", &Sample::seen), nullable("skipped", &Sample::skipped).unless_empty());
};

namespace {

Value parsed_record(std::string_view text) { return parse_strict(text).value(); }

// Holds just the three required keys. It must stay an object with at least one member and end in
// its closing brace, because other cases cut that brace off and append a further member.
constexpr std::string_view kMinimal = R"({"id":"a","count":1,"people":[]})";

TEST(RecordCodec, WritesEveryFieldInTableOrder) {
  Sample sample;
  sample.id = "片1";
  sample.count = 3;
  sample.offset = -2;
  sample.rating = 7.5;
  sample.people = {{"A", "导演"}, {"B", std::nullopt}};
  sample.role = "extra";
  sample.flag = true;
  // The two containers differ on purpose: the deque keeps "q2" before "q1", while the set comes
  // out sorted as "a", "b".
  sample.queue = {"q2", "q1"};
  sample.seen = {"b", "a"};
  EXPECT_EQ(write_compact(write_record(sample)),
            R"({"id":"片1","note":null,"count":3,"offset":-2,"rating":7.5,"people":[{"name":"A","role":"导演"},)"
            R"({"name":"B","role":null}],"kind":"movie","role":"extra","flag":true,"lead":null,"queue":["q2","q1"],)"
            R"("seen":["a","b"]})");
  // Comparing the returned optional with the sample also fails if the read is refused.
  EXPECT_EQ(read_record<Sample>(write_record(sample)), sample);
}

TEST(RecordCodec, LeavesAnUnlessEmptyFieldOutWhileEmptyAndWritesNonFiniteAsNull) {
  Sample sample;
  sample.rating = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(write_record(sample).contains("skipped"));
  EXPECT_TRUE(write_record(sample)["rating"].is_null());
  sample.skipped = {"x"};
  EXPECT_EQ(write_record(sample)["skipped"], parsed_record(R"(["x"])"));
}

TEST(RecordCodec, AbsentKeysReadAsTheRecordStartsOrTheirFallback) {
  const auto sample = read_record<Sample>(parsed_record(kMinimal));
  ASSERT_TRUE(sample);
  EXPECT_EQ(sample->note, std::nullopt);
  EXPECT_EQ(sample->kind, "movie");
  // Comes from absent_as in the table, not from the struct, where `role` starts as an empty
  // string.
  EXPECT_EQ(sample->role, "main");
  EXPECT_FALSE(sample->flag);
  EXPECT_TRUE(sample->skipped.empty());
  // Nullable takes null as absent; an unknown key is skipped.
  const auto with_nulls = read_record<Sample>(parsed_record(R"({"id":"a","count":1,"people":[],"kind":null,"x":[1]})"));
  ASSERT_TRUE(with_nulls);
  EXPECT_EQ(with_nulls->kind, "movie");
}

struct ReadCase {
  const char* extra;  // appended to the minimal object's members
  bool reads;
};

TEST(RecordCodec, ValuesMustHaveExactlyTheirType) {
  // 9223372036854775808 is one past the largest int64. The strict reader still accepts it as an
  // unsigned value, so the refusal has to come from the field's own range check. An integer is
  // fine for the double `rating`, but 1.0 is not fine for the integer `offset`.
  const ReadCase cases[] = {
      {R"("note":null)", true},
      {R"("note":"n")", true},
      {R"("note":1)", false},
      {R"("offset":-9223372036854775808)", true},
      {R"("offset":9223372036854775808)", false},
      {R"("offset":1.0)", false},
      {R"("offset":null)", false},  // optional, but its member is no std::optional
      {R"("rating":7)", true},
      {R"("rating":"7")", false},
      {R"("role":null)", false},
      {R"("flag":0)", false},
      {R"("flag":null)", false},
      {R"("lead":{"name":"L"})", true},
      {R"("lead":{"role":"x"})", false},
      {R"("lead":["L",null])", true},
      {R"("lead":["L"])", false},
      {R"("lead":"L")", false},
      {R"("queue":null)", false},
      {R"("queue":["a",1])", false},
      {R"("skipped":null)", true},
      {R"("skipped":"a")", false},
  };
  for (const ReadCase& c : cases) {
    // Drops the closing brace of the minimal object, then adds a comma, the extra member and a new
    // brace, as in {"id":"a","count":1,"people":[],"flag":0}.
    const std::string text = std::string(kMinimal.substr(0, kMinimal.size() - 1)) + "," + c.extra + "}";
    EXPECT_EQ(read_record<Sample>(parsed_record(text)).has_value(), c.reads) << text;
  }
}

TEST(RecordCodec, RequiredKeysAndIntegerRangesRefuse) {
  // The first three texts each lack one required key. 4294967296 is 2^32, one more than `count`
  // can hold, and the last text is an array, a form Sample's table does not enable.
  const char* refused[] = {
      R"({"count":1,"people":[]})",
      R"({"id":"a","people":[]})",
      R"({"id":"a","count":1})",
      R"({"id":"a","count":-1,"people":[]})",
      R"({"id":"a","count":4294967296,"people":[]})",
      R"({"id":null,"count":1,"people":[]})",
      R"({"id":"a","count":1,"people":null})",
      R"({"id":"a","count":1,"people":[{}]})",
      R"(["a",1,[]])",
  };
  for (const char* text : refused) EXPECT_FALSE(read_record<Sample>(parsed_record(text))) << text;
  EXPECT_EQ(read_record<Sample>(parsed_record(R"({"id":"a","count":4294967295,"people":[]})"))->count, 4294967295U);
}

TEST(RecordCodec, AValueWithAFormOfItsOwnUsesIt) {
  const Holder holder{{{-3}, {4}}};
  const Value written = write_record(holder);
  EXPECT_EQ(write_compact(written), R"({"values":[{"sign":"-","abs":3},{"sign":"+","abs":4}]})");
  EXPECT_EQ(read_record<Holder>(written)->values, holder.values);
  // Without "sign" the element's own read returns false, and that one refusal must refuse the
  // whole record.
  EXPECT_FALSE(read_record<Holder>(parsed_record(R"({"values":[{"abs":3}]})")));
}

TEST(RecordCodec, ReadsARecordIntoItsFreshStartNotOverTheOld) {
  Sample out;
  out.note = "old";
  // `note` is absent from the minimal text, so "old" has to give way to the struct's initial empty
  // value.
  ASSERT_TRUE(read_into(parsed_record(kMinimal), out));
  EXPECT_EQ(out.note, std::nullopt);
  out.note = "kept";
  // `count` and `people` are missing here, and a failed read must not leave `out` reset or half
  // filled.
  EXPECT_FALSE(read_into(parsed_record(R"({"id":"a"})"), out));
  EXPECT_EQ(out.note, "kept");
}

}  // namespace
}  // namespace ovidra::json
