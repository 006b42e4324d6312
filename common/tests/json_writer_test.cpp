/*
 * Checks the JSON writer chiefly by comparing its bytes with those of nlohmann's own dump over
 * thousands of random values, then pins a few outputs by hand. Random text feeds the random
 * values, and one generator with a fixed seed is passed by reference through both, so every draw
 * shifts those that follow. The fixed cases cover float formatting, ASCII-only output and the two
 * ways of replacing ill-formed UTF-8.
 */
#include <random>
#include <string>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "quivet/json_writer.hpp"

namespace quivet::json {
namespace {

// Text drawn from the bytes that matter to an escaper: ASCII, the characters it must
// escape, well-formed sequences of every length and their broken pieces.
std::string random_text(std::mt19937& random) {
  // Broken pieces may join into whole characters: "\xC3" followed by "\x80" is well-formed. The
  // zero byte needs its explicit length, since a plain literal would end at it and give an empty
  // piece.
  static const std::string pieces[] = {"a",        "Z ",       "\"",       "\\",       "\n",       "\t",
                                       "\x01",     "\x1f",     "\x7f",     "/",        "\xC3\xA9", "\xE2\x82\xAC",
                                       "\xF0\x9F\x98\x80",     "\xC3",     "\xE2\x82", "\xF0\x9F\x98", "\xFF",
                                       "\x80",     "\xED\xA0\x80", "\xC0\xAF", "\xF4\x90\x80\x80",
                                       std::string("\0", 1),   std::string(20, 'x')};
  std::uniform_int_distribution<size_t> count(0, 12), pick(0, std::size(pieces) - 1);
  std::string out;
  for (size_t n = count(random); n > 0; --n) out += pieces[pick(random)];
  return out;
}

template <class Json>
Json random_value(std::mt19937& random, int depth) {
  // Kinds 6 and 7 are the containers. Below depth 2 they are no longer drawn, so the recursion
  // ends with scalars at depth 3 at the latest.
  std::uniform_int_distribution<int> kind(0, depth > 2 ? 5 : 7);
  switch (kind(random)) {
    case 0: return nullptr;
    case 1: return random() % 2 == 0;
    // The generator yields 0 to 2^32-1. Widening before the subtraction keeps it signed, giving
    // -2^31 to 2^31-1.
    case 2: return static_cast<int64_t>(random()) - (1ll << 31);
    case 3: return static_cast<uint64_t>(random()) << 20;
    case 4: return static_cast<double>(random()) / 7.0;
    case 5: return random_text(random);
    case 6: {
      Json array = Json::array();
      for (int n = static_cast<int>(random() % 4); n > 0; --n) array.push_back(random_value<Json>(random, depth + 1));
      return array;
    }
    default: {
      Json object = Json::object();
      // A key drawn twice overwrites its earlier value, so the object may end up with fewer
      // members than n.
      for (int n = static_cast<int>(random() % 4); n > 0; --n)
        object[random_text(random)] = random_value<Json>(random, depth + 1);
      return object;
    }
  }
}

// The files, the bridge and peers were written with the library's own writer: the
// same value must give the same bytes, compact and indented, in both key orders.
TEST(JsonWriter, WritesTheLibrarysBytes) {
  std::mt19937 random(20261214);
  for (int round = 0; round < 3000; ++round) {
    auto value = random_value<nlohmann::json>(random, 0);
    if (value.is_string()) {
      ASSERT_EQ(compact_string(value.get_ref<const std::string&>()), compact(value)) << round;
    }
    // The replace handler is needed because dump throws on invalid UTF-8 by default, and the
    // random text contains plenty of it.
    ASSERT_EQ(compact(value), value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) << round;
    ASSERT_EQ(indented(value, 2), value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace)) << round;
    auto ordered = random_value<nlohmann::ordered_json>(random, 0);
    ASSERT_EQ(compact(ordered), ordered.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace))
        << round;
    ASSERT_EQ(indented(ordered, WriteOptions{2}), ordered.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace))
        << round;
  }
  EXPECT_EQ(compact_ascii(nlohmann::json("é\xFF")), "\"\\u00e9\\ufffd\"");
}

TEST(JsonWriter, KeepsDeclaredOrderAndTheCallersFloatForm) {
  nlohmann::ordered_json value{{"z", 1e16}, {"a", {{"b", 0.5}}}, {"e", nlohmann::ordered_json::array()}};
  // The unary plus turns the captureless lambda into a plain function pointer. The empty array
  // stays "[]" even when indented.
  EXPECT_EQ(indented(value, WriteOptions{2, +[](double n) { return n > 1 ? std::string("1e16") : std::string("0.5"); }}),
            "{\n  \"z\": 1e16,\n  \"a\": {\n    \"b\": 0.5\n  },\n  \"e\": []\n}");
  std::string out;
  append(out, value, WriteOptions{-1, +[](double) { return std::string("F"); }});
  EXPECT_EQ(out, "{\"z\":F,\"a\":{\"b\":F},\"e\":[]}");
}

TEST(JsonWriter, CanReplaceEachIllFormedByte) {
  // E2 82 is the start of a three-byte sequence: two marks when each byte counts, one by default.
  // The literal is split because "a" would otherwise be read as another hex digit.
  EXPECT_EQ(compact(nlohmann::json("\xE2\x82" "a"), IllFormed::ReplaceEachByte), "\"\xEF\xBF\xBD\xEF\xBF\xBD" "a\"");
  EXPECT_EQ(compact(nlohmann::json("\xE2\x82" "a")), "\"\xEF\xBF\xBD" "a\"");
}

}  // namespace
}  // namespace quivet::json
