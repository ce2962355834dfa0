#include <cstdio>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "profile/profile_json.h"
#include "profile/profile_patcher.h"
#include "profile/profile_yaml.h"
#include "profile/yaml_events.h"

namespace {

std::string roundTrip(const char* yaml) {
    return ProfileJson::write(ProfileYaml::parse(yaml));
}

TEST(ProfileYamlTest, PlainScalarsFollowTheCoreSchema) {
    struct Case {
        const char* scalar;
        const char* json;
    };
    const Case cases[] = {
        {"~", "null"},
        {"null", "null"},
        {"NULL", "null"},
        {"nUll", "\"nUll\""},
        {"True", "true"},
        {"FALSE", "false"},
        {"yes", "\"yes\""},
        {"off", "\"off\""},
        {"0", "0"},
        {"-0", "0"},
        {"+12", "12"},
        {"0012", "12"},
        {"-0012", "-12"},
        {"0x1f", "31"},
        {"0xFF", "255"},
        {"0o777", "511"},
        {"0o8", "\"0o8\""},
        {"0xg", "\"0xg\""},
        {"-0x1", "\"-0x1\""},
        {"1_000", "\"1_000\""},
        {"18446744073709551616", "18446744073709551616"},
        {"0x10000000000000000", "18446744073709551616"},
        {"1000000", "1000000"},
        {"1.0", "1.0"},
        {"1.", "1.0"},
        {".5", "0.5"},
        {"-.5", "-0.5"},
        {"+1.5e-3", "1.5e-3"},
        {"6.02E+23", "6.02E+23"},
        {"1e5", "1e5"},
        {"00.10", "0.10"},
        {"3.14159265358979323846264338", "3.14159265358979323846264338"},
        {".inf", ".inf"},
        {"+.INF", ".inf"},
        {"-.Inf", "-.inf"},
        {".NaN", ".nan"},
        {".", "\".\""},
        {"1e", "\"1e\""},
        {"1.2.3", "\"1.2.3\""},
        {"-1-", "\"-1-\""},
        {"0x", "\"0x\""},
        {"e5", "\"e5\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(roundTrip((std::string("v: ") + c.scalar).c_str()), std::string("{\"v\":") + c.json + "}")
            << c.scalar;
}

TEST(ProfileYamlTest, QuotedAndTaggedScalarsStayText) {
    EXPECT_EQ(roundTrip("a: '1'\nb: \"true\"\nc: !!str 12\nd: ''\ne: \"\"\n"),
              R"({"a":"1","b":"true","c":"12","d":"","e":""})");
}

TEST(ProfileYamlTest, KeysAreTextInOrder) {
    EXPECT_EQ(roundTrip("z: 1\n1: a\ntrue: b\n0x10: c\n~: d\n[1, 2]: e\n"),
              R"({"z":1,"1":"a","true":"b","16":"c","null":"d","[1,2]":"e"})");
}

TEST(ProfileYamlTest, AnchorsAliasesAndMergeKeys) {
    EXPECT_EQ(roundTrip("a: &x {k: 1, l: [2, 3]}\nb: *x\nc: [*x, &y s, *y]\n"),
              R"({"a":{"k":1,"l":[2,3]},"b":{"k":1,"l":[2,3]},"c":[{"k":1,"l":[2,3]},"s","s"]})");
    // Merged keys go where the merge key stood; explicit keys win wherever they are; of several
    // merged maps the earlier one wins.
    EXPECT_EQ(roundTrip("one: &one {a: 1, b: 1}\ntwo: &two {b: 2, c: 2}\n"
                        "m: {x: 0, <<: [*one, *two], a: 9}\n"),
              R"({"one":{"a":1,"b":1},"two":{"b":2,"c":2},"m":{"x":0,"a":9,"b":1,"c":2}})");
    EXPECT_EQ(roundTrip("base: &b {a: 1}\nm:\n  a: 0\n  <<: *b\n"), R"({"base":{"a":1},"m":{"a":0}})");
    // A quoted "<<" is an ordinary key.
    EXPECT_EQ(roundTrip("m: {'<<': 1}\n"), R"({"m":{"<<":1}})");
}

TEST(ProfileYamlTest, BadDocumentsGiveReaderErrors) {
    const char* const bad[] = {
        "a: 1\na: 2\n",            // duplicate key
        "m: {a: 1, b: 2, a: 3}\n", // in a flow map too
        "<<: [1]\n",               // merge of a non-map
        "a: *missing\n",           // unknown alias
        "a: [1, 2\n",              // unterminated flow
        "a: b: c\n",               // mapping value in a plain scalar
        "\t- a\n",                 // tab indentation
    };
    for (const char* text : bad)
        EXPECT_THROW(ProfileYaml::parse(text), ProfileYaml::ParseError) << text;

    // Duplicate detection also holds for big mappings (indexed lookups).
    std::string big;
    for (int i = 0; i < 40; ++i)
        big += "k" + std::to_string(i) + ": " + std::to_string(i) + "\n";
    EXPECT_NO_THROW(ProfileYaml::parse(big));
    EXPECT_THROW(ProfileYaml::parse(big + "k7: again\n"), ProfileYaml::ParseError);
}

// Text that is not valid UTF-8 is read as a decoder reads it: each ill-formed part becomes U+FFFD.
// A directive line with such bytes made libfyaml loop forever.
TEST(ProfileYamlTest, IllFormedUtf8IsReadWithReplacementCharacters) {
    const std::string r = "\xEF\xBF\xBD";
    const std::pair<std::string, std::string> cases[] = {
        {"plain ascii", "plain ascii"},
        {"\xE9\xA6\x99\xE6\xB8\xAF 01 \xF0\x9F\x87\xAD", "\xE9\xA6\x99\xE6\xB8\xAF 01 \xF0\x9F\x87\xAD"},
        {"a\xFF-", "a" + r + "-"},           // a byte no sequence starts with
        {"a\x80\x80-", "a" + r + r + "-"},   // stray continuation bytes
        {"a\xE9\xA6-", "a" + r + "-"},       // a cut sequence: one for its maximal part
        {"a\xE9\xA6", "a" + r},              // ... also at the end of the text
        {"\xC0\xAF", r + r},                 // overlong
        {"\xE0\x80\xAF", r + r + r},         // overlong, three bytes
        {"\xED\xA0\x80", r + r + r},         // a surrogate
        {"\xF4\x90\x80\x80", r + r + r + r}, // past U+10FFFF
        {"\xF0\x9F\x87", r},                 // a cut four-byte sequence
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(withInvalidUtf8Replaced(in), out) << in;

    EXPECT_EQ(roundTrip("name: \"HK\xFF 01\"\nport: 1\n"), "{\"name\":\"HK\xEF\xBF\xBD 01\",\"port\":1}");
    // A directive line with an ill-formed byte: read to the end (an unknown directive is passed over).
    EXPECT_EQ(roundTrip("%  - GEOIP,CN,\xFF\xFF,DIRECT\n---\na: 1\n"), "{\"a\":1}");
    EXPECT_EQ(roundTrip("%\xFF\n---\na: 1\n"), "{\"a\":1}");
}

// The reader's own errors and the parser's carry the place they were found; the parser's
// diagnostics end up in the message and never on the process's error output.
TEST(ProfileYamlTest, ErrorsNameTheirPlaceAndPrintNothing) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"a: 1\nb:\n  c: 2\n  c: 3\n", "error at line 4, column 3: duplicate key \"c\""},
        {"a: 1\nb: *nowhere\n", "error at line 2, column 4: alias *nowhere: the anchor is not defined"},
        {"a: &x [1, *x]\n", "error at line 1, column 11: alias *x refers to a node that contains it"},
        {"x: 1\nm: {<<: 5}\n",
         "error at line 2, column 5: map merge requires map or sequence of maps as the value"},
        {"a: [1, 2\n", "error at line 2, column 1: flow sequence without a closing bracket"},
        {"a:\n  b: c: d\n", "error at line 2, column 7: invalid nested block mapping on the same line"},
        {"a: \"open\n", "error at line 1, column 5: double-quoted scalar without closing quote"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        testing::internal::CaptureStderr();
        std::string message;
        try {
            ProfileYaml::parse(c.text);
        } catch (const ProfileYaml::ParseError& e) {
            message = e.what();
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_TRUE(message.starts_with(c.message)) << message;
    }
    // Limits are parse errors with a place too.
    try {
        ProfileYaml::parse("a:\n  - [[x]]\n", {.depth = 3});
        ADD_FAILURE() << "not refused";
    } catch (const ProfileYaml::LimitException& e) {
        EXPECT_STREQ(e.what(), "error at line 2, column 6: nesting deeper than 3 levels");
    }
}

TEST(ProfileYamlTest, BlockScalarsNonSpecificTagsAndRedefinedAnchors) {
    // Block scalars and "!" keep their text; other tags type the text like a plain scalar.
    EXPECT_EQ(roundTrip("a: |\n  12\nb: >-\n  true\n  x\nc: ! 12\nd: !!int \"7\"\ne: !x 0x10\n"),
              R"({"a":"12\n","b":"true x","c":"12","d":7,"e":16})");
    // An alias names the latest anchor of that name.
    EXPECT_EQ(roundTrip("a: &x 1\nb: *x\nc: &x [2]\nd: *x\n"), R"({"a":1,"b":1,"c":[2],"d":[2]})");
    // Keys, anchors and values are read in place: a text with no line end and NUL bytes inside scalars.
    EXPECT_EQ(ProfileJson::write(ProfileYaml::parse(std::string_view("k: \"a\\0b\"", 9))),
              R"({"k":"a\u0000b"})");
}

TEST(ProfileYamlTest, AliasExpansionIsBounded) {
    // Each level doubles the size: 2^40 values if expanded without limit.
    std::string bomb = "l0: &l0 [x, x]\n";
    for (int i = 1; i <= 40; ++i)
        bomb += "l" + std::to_string(i) + ": &l" + std::to_string(i) + " [*l" + std::to_string(i - 1) +
                ", *l" + std::to_string(i - 1) + "]\n";
    try {
        ProfileYaml::parse(bomb);
        ADD_FAILURE() << "expanded without limit";
    } catch (const ProfileYaml::LimitException& e) {
        EXPECT_NE(std::string(e.what()).find("expands to more than"), std::string::npos) << e.what();
    }
}

TEST(ProfileYamlTest, LimitsHoldForTheDocumentAsBuilt) {
    using ProfileYaml::LimitException;
    const ProfileYaml::Limits small{.depth = 3, .bytes = 1000};
    // Depth: the root and two levels below it.
    EXPECT_NO_THROW(ProfileYaml::parse("a: [[x]]", small));
    EXPECT_THROW(ProfileYaml::parse("a: [[[x]]]", small), LimitException);
    EXPECT_NO_THROW(ProfileYaml::parse("a: &a [x]\nb: [*a]", small));
    EXPECT_THROW(ProfileYaml::parse("a: &a [x]\nb: [[*a]]", small), LimitException);
    EXPECT_THROW(ProfileYaml::parse("a: &a {k: [x]}\nb: [{<<: *a}]", small), LimitException);
    EXPECT_NO_THROW(ProfileYaml::parse("a: &a {k: x}\nb: [{<<: *a}]", small));

    // Bytes: anchor definitions count, and every alias as what it stands for.
    const std::string scalar(300, 's');
    EXPECT_THROW(ProfileYaml::parse("a: " + scalar + scalar + scalar + scalar, small), LimitException);
    EXPECT_NO_THROW(ProfileYaml::parse("a: &s " + scalar + "\nb: [*s, *s]", small));
    EXPECT_THROW(ProfileYaml::parse("a: &s " + scalar + "\nb: [*s, *s, *s]", small), LimitException);
    EXPECT_THROW(ProfileYaml::parse("a: &s [" + scalar + "]\nb: {<<: [{k: *s}, {l: *s}, {m: *s}]}", small),
                 LimitException);
}

TEST(ProfileYamlTest, EmptyAndMultiDocumentText) {
    EXPECT_TRUE(ProfileYaml::parse("").isNull());
    EXPECT_TRUE(ProfileYaml::parse("# only a comment\n").isNull());
    EXPECT_EQ(roundTrip("a: 1\n---\nb: 2\n"), R"({"a":1})");
    EXPECT_EQ(roundTrip("plain words"), R"("plain words")");
}

TEST(ProfileJsonTest, StringsAreEscapedWhereReadersNeedIt) {
    ProfileValue v = ProfileValue::map();
    const char raw[] = "a\\b\"c\n\r\t\b\f\x01\x1f/é雪🇭🇰\x7f";
    v.set("k\"ey", ProfileValue::string(std::string(raw, sizeof raw - 1)));
    EXPECT_EQ(ProfileJson::write(v),
              "{\"k\\\"ey\":\"a\\\\b\\\"c\\n\\r\\t\\b\\f\\u0001\\u001f/é雪🇭🇰\\u007f\"}");
    EXPECT_EQ(ProfileJson::write(ProfileValue::list()), "[]");
    EXPECT_EQ(ProfileJson::write(ProfileValue::map()), "{}");
}

// Characters a YAML reader would take as a line break or refuse as unprintable, and the
// non-characters, are written as escapes; everything else as itself.
TEST(ProfileJsonTest, LineSeparatorsControlsAndNonCharactersAreEscaped) {
    struct Case {
        const char* raw;
        const char* written;
    };
    const Case cases[] = {
        {"\x7f", "\\u007f"},                      // DEL
        {"\xc2\x80", "\\u0080"},                  // C1 controls
        {"\xc2\x85", "\\u0085"},                  // next line
        {"\xc2\x9f", "\\u009f"},                  //
        {"\xe2\x80\xa8", "\\u2028"},              // line separator
        {"\xe2\x80\xa9", "\\u2029"},              // paragraph separator
        {"\xef\xb7\x90", "\\ufdd0"},              // non-characters
        {"\xef\xb7\xaf", "\\ufdef"},              //
        {"\xef\xbf\xbe", "\\ufffe"},              //
        {"\xef\xbf\xbf", "\\uffff"},              //
        {"\xc2\xa0", "\xc2\xa0"},                 // no-break space
        {"\xe2\x80\xa7", "\xe2\x80\xa7"},         // U+2027
        {"\xef\xb7\x8f", "\xef\xb7\x8f"},         // U+FDCF
        {"\xef\xb7\xb0", "\xef\xb7\xb0"},         // U+FDF0
        {"\xef\xbf\xbd", "\xef\xbf\xbd"},         // U+FFFD
        {"\xf0\x9f\xbf\xbe", "\xf0\x9f\xbf\xbe"}, // U+1FFFE: YAML readers refuse escaped surrogates
        {"\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"}, // U+10FFFF
        {"\xe2\x80", "\xe2\x80"},                 // a cut-off sequence stays as it is
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        std::string out;
        ProfileJson::writeString(out, std::string("a") + c.raw + "b");
        EXPECT_EQ(out, std::string("\"a") + c.written + "b\"");
    }
}

// Node names with such characters reach the core intact, whether it reads the profile as JSON or as
// YAML.
TEST(ProfileJsonTest, NamesWithSeparatorsAndNonCharactersRoundTrip) {
    const char32_t special[] = {0x7f,   0x85,   0x9b,   0x2028,  0x2029,  0xfdd0,
                                0xfdef, 0xfffe, 0xffff, 0x1fffe, 0x10ffff};
    std::string yaml = "proxies:\n";
    std::vector<std::string> names;
    for (char32_t c : special) {
        char escaped[16];
        std::snprintf(escaped, sizeof escaped, "\\U%08X", unsigned(c));
        yaml += std::string("  - {name: \"n") + escaped +
                "x\", type: ss, server: s, port: 1, cipher: aes-128-gcm, password: p}\n";
        names.push_back("n" + QString::fromUcs4(&c, 1).toStdString() + "x");
    }
    const std::string profile =
        ProfilePatcher::build(QString::fromStdString(yaml), {}, {}, 7890, QStringLiteral("rule"), false).text;
    for (const char* raw :
         {"\x7f", "\xc2\x85", "\xe2\x80\xa8", "\xe2\x80\xa9", "\xef\xb7\x90", "\xef\xbf\xbe"})
        EXPECT_EQ(profile.find(raw), std::string::npos) << profile;

    const auto strict = nlohmann::json::parse(profile);
    const ProfileValue asYaml = ProfileYaml::parse(profile);
    ASSERT_EQ(strict["proxies"].size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(strict["proxies"][i]["name"], names[i]);
        EXPECT_EQ(asYaml.find("proxies")->items()[i].find("name")->toText(), names[i]);
    }
}

TEST(ProfileValueTest, SetOverwritesInPlaceAndAppendsNewKeys) {
    ProfileValue v = ProfileYaml::parse("a: 1\nb: 2\nc: 3\n");
    v.set("b", ProfileValue::string("x"));
    v.set("d", ProfileValue::boolean(false));
    v.remove("a");
    v.remove("missing");
    EXPECT_EQ(ProfileJson::write(v), R"({"b":"x","c":3,"d":false})");
    EXPECT_EQ(v.find("c")->toText(), "3");
    EXPECT_EQ(ProfileValue::null().toText(), "null");
    EXPECT_EQ(ProfileYaml::parse("[1, {a: b}]").toText(), R"([1,{"a":"b"}])");
}

} // namespace
