#include <gtest/gtest.h>
#include <yaml-cpp/exceptions.h>

#include "profile/profile_json.h"
#include "profile/profile_yaml.h"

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
        EXPECT_THROW(ProfileYaml::parse(text), YAML::Exception) << text;

    // Duplicate detection also holds for big mappings (indexed lookups).
    std::string big;
    for (int i = 0; i < 40; ++i)
        big += "k" + std::to_string(i) + ": " + std::to_string(i) + "\n";
    EXPECT_NO_THROW(ProfileYaml::parse(big));
    EXPECT_THROW(ProfileYaml::parse(big + "k7: again\n"), YAML::Exception);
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

TEST(ProfileJsonTest, StringsAreEscapedOnlyWhereJsonRequires) {
    ProfileValue v = ProfileValue::map();
    const char raw[] = "a\\b\"c\n\r\t\b\f\x01\x1f/é雪🇭🇰\x7f";
    v.set("k\"ey", ProfileValue::string(std::string(raw, sizeof raw - 1)));
    EXPECT_EQ(ProfileJson::write(v), "{\"k\\\"ey\":\"a\\\\b\\\"c\\n\\r\\t\\b\\f\\u0001\\u001f/é雪🇭🇰\x7f\"}");
    EXPECT_EQ(ProfileJson::write(ProfileValue::list()), "[]");
    EXPECT_EQ(ProfileJson::write(ProfileValue::map()), "{}");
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
