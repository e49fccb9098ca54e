/*
 * Checks the error texts of the functions that read one JSON object's fields. Three lambdas, for
 * the object itself, a required string and an optional u32, are shared by the table rows. The loop
 * passes each row's lambda and JSON text to failure_of, which parses the text and returns what the
 * read throws.
 */
#include "common/command/json_fields.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "common/json/strict_reader.h"

namespace ovidra::command {
namespace {

// The reader's text for what `read` throws, or "" when it reads.
std::string failure_of(const std::function<void(const json::Value&)>& read, std::string_view text) {
  // Parsed before the try, so a row with malformed JSON is not mistaken for a field error.
  const json::Value value = json::parse_strict(text).value();
  try {
    read(value);
  } catch (const FieldError& error) {
    return error.what();
  }
  return "";
}

TEST(JsonFields, RecordReadersGiveTheReadersTexts) {
  struct Case {
    const char* value;
    std::function<void(const json::Value&)> read;
    std::string text;
  };
  const auto object = [](const json::Value& v) { require_object(v); };
  const auto name = [](const json::Value& v) { read_required_key<std::string>(v, "name"); };
  const auto track = [](const json::Value& v) { read_optional_key<std::uint32_t>(v, "trackNo"); };
  // For a required key, null is a wrong type, not a missing field. 4294967295 is the largest u32,
  // so one more is an invalid value; 1.0 is refused by type although it is whole.
  const Case cases[] = {
      {"{}", object, ""},
      {"[1]", object, "invalid type: sequence, expected a map"},
      {R"({"name":"a"})", name, ""},
      {"{}", name, "missing field `name`"},
      {R"({"name":null})", name, "invalid type: null, expected a string"},
      {R"({"trackNo":4294967295})", track, ""},
      {R"({"trackNo":null})", track, ""},
      {R"({"trackNo":4294967296})", track, "invalid value: integer `4294967296`, expected u32"},
      {R"({"trackNo":-1})", track, "invalid value: integer `-1`, expected u32"},
      {R"({"trackNo":1.0})", track, "invalid type: floating point `1.0`, expected u32"},
  };
  for (const Case& c : cases) EXPECT_EQ(failure_of(c.read, c.value), c.text) << c.value;
}

}  // namespace
}  // namespace ovidra::command
