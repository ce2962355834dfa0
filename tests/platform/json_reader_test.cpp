/*
 * Exercises JsonReader's three entry points against nlohmann values. parse<T> returns an optional
 * document, enforces JsonReader::maxDepth for arrays and objects alike, and accepts an nlohmann
 * parser callback. parseObject accepts only a top-level object. parseObjectPrefix recovers the
 * members of a truncated or trailed object, flagging whether the document was complete. A document
 * that is too deep is refused whole rather than partly kept.
 */
#include <gtest/gtest.h>

#include "platform/json_reader.h"

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// `depth` arrays nested in each other: "[[[...]]]".
QByteArray nested(int depth) {
    // For example, nested(3) is "[[[]]]", which is three levels deep.
    return QByteArray(depth, '[') + QByteArray(depth, ']');
}

TEST(JsonReader, NestingIsBoundedAt128Levels) {
    EXPECT_TRUE(JsonReader::parse<json>(nested(JsonReader::maxDepth)).has_value());
    EXPECT_FALSE(JsonReader::parse<json>(nested(JsonReader::maxDepth + 1)).has_value());
    // Objects count like arrays, at any place in the document.
    QByteArray objects;
    for (int i = 0; i < JsonReader::maxDepth; ++i)
        objects += "{\"a\":";
    // maxDepth object openers, a value and maxDepth closers give exactly maxDepth levels, which is
    // accepted.
    EXPECT_TRUE(JsonReader::parse<ordered_json>(objects + "1" + QByteArray(JsonReader::maxDepth, '}')));
    // The same objects wrapped in an array and another object reach maxDepth + 2 levels, so the
    // document is refused even though the deep part is not at the start.
    EXPECT_FALSE(JsonReader::parse<ordered_json>("[1,{\"b\":" + objects + "1" +
                                                 QByteArray(JsonReader::maxDepth, '}') + "}]"));
    // Far deeper than any stack could take (20,000 levels in 40 KB, or a million unclosed ones).
    EXPECT_FALSE(JsonReader::parse<json>(nested(20000)).has_value());
    // A million unclosed brackets must yield nullopt rather than exhaust the stack.
    EXPECT_FALSE(JsonReader::parse<ordered_json>(QByteArray(1000000, '[')).has_value());
}

TEST(JsonReader, ValuesAndRefusals) {
    EXPECT_EQ(JsonReader::parse<json>(R"( {"a":[1,"x",null,true,2.5]} )"),
              json::parse(R"({"a":[1,"x",null,true,2.5]})"));
    EXPECT_EQ(JsonReader::parse<ordered_json>("\"text\""), ordered_json("text"));
    // A repeated key takes its last value but keeps the first key's position, so "b" with value 3
    // stays ahead of "a".
    EXPECT_EQ(JsonReader::parse<ordered_json>(R"({"b":1,"a":2,"b":3})")->dump(), R"({"b":3,"a":2})");
    // The bad inputs are empty text, an unclosed object, trailing text, a trailing comma, a
    // non-UTF-8 byte and two documents in a row.
    for (const char* bad : {"", "{", "{\"a\":1} x", "[1,]", "\xff", "{\"a\":1}{}"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(JsonReader::parse<json>(QByteArray(bad)).has_value());
    }
    EXPECT_TRUE(JsonReader::parseObject(R"({"a":1})").has_value());
    EXPECT_FALSE(JsonReader::parseObject("[1]").has_value());
    EXPECT_FALSE(JsonReader::parseObject("null").has_value());
}

TEST(JsonReader, FilterDropsValuesAsTheParserCallbackDoes) {
    // Returning false for the "secret" key drops that key together with its whole value.
    const json::parser_callback_t dropSecret = [](int, json::parse_event_t event, json& parsed) {
        return !(event == json::parse_event_t::key && parsed == "secret");
    };
    EXPECT_EQ(JsonReader::parse<json>(R"({"a":1,"secret":{"x":2}})", dropSecret), json({{"a", 1}}));
    // The callback does not lift the depth limit: 200 levels are still refused.
    EXPECT_FALSE(JsonReader::parse<json>(nested(200), dropSecret).has_value());
}

TEST(JsonReader, ObjectPrefixKeepsTheMembersReadCompletely) {
    // whole is true only when the object closed and nothing followed it. A missing members value
    // means the text never started with an object.
    const struct {
        const char* text;
        std::optional<const char*> members; // none: no object at all
        bool whole;
    } cases[] = {
        {R"({"a":1,"b":[1,2],"c":{"d":"e"}})", R"({"a":1,"b":[1,2],"c":{"d":"e"}})", true},
        {R"({"a":1,"b":[1,2)", R"({"a":1})", false},
        {R"({"a":1,"b":{"c":1},"d":"cut o)", R"({"a":1,"b":{"c":1}})", false},
        {R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})", true}, // a complete repeat wins, in place
        {R"({"a":"first","b":2,"a":"sec)", R"({"a":"first","b":2})", false},
        {R"({"a":["first"],"b":2,"a":["second",)", R"({"a":["first"],"b":2})", false},
        {R"({"a":{"k":1},"a":{"k":2,"l":)", R"({"a":{"k":1}})", false},
        {R"({"a":1,"a":2,"b":{"c":)", R"({"a":2})", false},
        {R"({"a":1} trailing)", R"({"a":1})", false},
        {R"({"a":1,"b":2,"a)", R"({"a":1,"b":2})", false},
        // A number at the very end may be the start of a longer one; anything after it completes it.
        {R"({"port":8000,"port":80)", R"({"port":8000})", false},
        {R"({"a":12)", "{}", false},
        {R"({"a":12 x)", R"({"a":12})", false},
        {R"({"a":12,)", R"({"a":12})", false},
        {R"({"a":12,"b1)", R"({"a":12})", false},
        {R"({"a":12})", R"({"a":12})", true},
        {R"({"a":true)", R"({"a":true})", false},
        {R"({"a":"x")", R"({"a":"x"})", false},
        {"{", "{}", false},
        {"", std::nullopt, false},
        {"[1,2]", std::nullopt, false},
        {"\"en\"", std::nullopt, false},
        {"null", std::nullopt, false},
        {"\xff\xfe{}", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto prefix = JsonReader::parseObjectPrefix(QByteArray(c.text));
        ASSERT_EQ(prefix.has_value(), c.members.has_value());
        if (!prefix)
            continue;
        // Comparing ordered_json dumps makes member order part of the check, which confirms that a
        // repeated key stays in its first place.
        EXPECT_EQ(prefix->members.dump(), ordered_json::parse(*c.members).dump());
        EXPECT_EQ(prefix->whole, c.whole);
    }
}

TEST(JsonReader, ObjectPrefixRefusesDeepDocumentsWhole) {
    // Too deep is an unreadable document, not a damaged one: nothing read before it is kept.
    EXPECT_FALSE(JsonReader::parseObjectPrefix(R"({"a":1,"b":)" + nested(200) + "}").has_value());
    // The text cuts off while still too deep, yet the whole result is absent rather than a prefix
    // holding "a".
    EXPECT_FALSE(JsonReader::parseObjectPrefix(R"({"a":1,"b":)" + QByteArray(20000, '[')).has_value());
    // The outer object plus maxDepth - 1 arrays makes exactly maxDepth levels, so this parses and
    // counts as whole.
    EXPECT_TRUE(
        JsonReader::parseObjectPrefix(R"({"a":1,"b":)" + nested(JsonReader::maxDepth - 1) + "}")->whole);
}

} // namespace
