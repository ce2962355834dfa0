#include <gtest/gtest.h>

#include "profile/node_tags.h"

namespace {

QString u(const char* text) {
    return QString::fromUtf8(text);
}

TEST(NodeTagsTest, Strip) {
    struct Case {
        const char* name;
        const char* stripped;
    };
    const Case cases[] = {
        {"香港 01 IEPL", "香港 01"},            // the tag goes, with its space
        {"香港 IEPL Pro", "香港"},              // several words
        {"香港 01 IEPL x2.5&HK+_-", "香港 01"}, // allowed tag characters
        {"🇯🇵 日本 Premium", "🇯🇵 日本"},         // a flag counts as non-Latin
        {"香港 10 GB", "香港 10 GB"},           // a traffic unit is not a tag
        {"香港 5 mbps", "香港 5 mbps"},         // in any case
        {"香港 1 MiB", "香港 1 MiB"},
        {"香港 GBX", "香港"},              // "GBX" is no unit
        {"US Node Fast", "US Node Fast"},  // ASCII only: nothing stripped
        {"Zürich Node", "Zürich Node"},    // Latin script only
        {" Tag", " Tag"},                  // match at position 0
        {"香港 12 34 IEPL", "香港 12 34"}, // digits stop the tag
        {"香港", "香港"},
        {"香港 Premium\n", "香港 Premium\n"}, // a tag reaches to the end of the name
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NodeTags::strip(u(c.name)), u(c.stripped)) << c.name;
}

TEST(NodeTagsTest, Resolve) {
    const QStringList current{u("香港 01 IEPL"), u("香港 02 IEPL"), u("新加坡 A"), u("新加坡 B"),
                              u("日本 BGP")};
    struct Case {
        const char* name;
        const char* expected; // "" = none
    };
    const Case cases[] = {
        {"香港 01 IEPL", "香港 01 IEPL"}, // exact
        {"香港 01 BGP", "香港 01 IEPL"},  // tag changed
        {"香港 01", "香港 01 IEPL"},      // tag added
        {"新加坡 C", ""},                 // two candidates strip alike
        {"新加坡 A", "新加坡 A"},         // exact wins over the ambiguity
        {"日本", "日本 BGP"},
        {"美国 01", ""},
    };
    for (const auto& c : cases) {
        const auto found = NodeTags::resolve(u(c.name), current);
        EXPECT_EQ(found.value_or(QString()), u(c.expected)) << c.name;
        NodeTags::Index index(current);
        EXPECT_EQ(index.resolve(u(c.name)).value_or(QString()), u(c.expected)) << c.name;
    }
    // A duplicated candidate name is ambiguous for a tag match, fine for an exact one.
    const QStringList twice{u("香港 01 A"), u("香港 01 A")};
    EXPECT_FALSE(NodeTags::resolve(u("香港 01 B"), twice));
    EXPECT_FALSE(NodeTags::Index(twice).resolve(u("香港 01 B")));
    EXPECT_EQ(NodeTags::resolve(u("香港 01 A"), twice), u("香港 01 A"));
}

} // namespace
