#include <cstdint>
#include <gtest/gtest.h>
#include <iterator>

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

// strip finds the tag without regular expressions; on names built from the pieces that matter (other
// scripts, Latin letters beyond ASCII, units in any case, the letters that fold to "k" and "s",
// digits, tag punctuation, doubled and final blanks) it answers as the expressions do.
TEST(NodeTagsTest, StripAgreesWithTheExpressions) {
    const char* const pieces[] = {
        "香港", "🇭🇰", " ",          "  ",         "IEPL", "x2.0",  "&+_-",     "01",         "Zürich",
        "ÆØ",   "Ω",  "Привет",     " GB",        " mib", " KBPS", " \u212AB", " Mbp\u017F", "\u212A",
        "ſ",    "é",  "\U00010780", "\U0001DF00", "\n",   "·",     "Ｆ",
    };
    const int count = int(std::size(pieces));
    std::uint32_t state = 12345;
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    int stripped = 0;
    for (int n = 0; n < 20000; ++n) {
        QString name;
        const int length = 1 + int(next() % 6);
        for (int i = 0; i < length; ++i)
            name += QString::fromUtf8(pieces[next() % count]);
        const QString fast = NodeTags::strip(name);
        ASSERT_EQ(fast, NodeTags::stripByPattern(name)) << name.toStdString();
        stripped += fast != name ? 1 : 0;
    }
    // Both answers occur often.
    EXPECT_GT(stripped, 1000);
    EXPECT_LT(stripped, 19000);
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
    // An index searches a short list in place and a long one through tables: both answer alike.
    QStringList padding;
    for (int i = 0; i < NodeTags::Index::shortList; ++i)
        padding << u("台湾 ") + QString::number(i) + u(" HiNet");
    for (const QStringList& list : {current, current + padding}) {
        const NodeTags::Index index(list);
        for (const auto& c : cases) {
            const auto found = NodeTags::resolve(u(c.name), list);
            EXPECT_EQ(found.value_or(QString()), u(c.expected)) << c.name << " of " << list.size();
            EXPECT_EQ(index.resolve(u(c.name)).value_or(QString()), u(c.expected))
                << c.name << " of " << list.size();
        }
        EXPECT_TRUE(index.contains(u("新加坡 B")));
        EXPECT_FALSE(index.contains(u("新加坡")));
        // A duplicated candidate name is ambiguous for a tag match, fine for an exact one.
        const QStringList twice = QStringList{u("香港 01 A"), u("香港 01 A")} + list.mid(current.size());
        EXPECT_FALSE(NodeTags::resolve(u("香港 01 B"), twice));
        EXPECT_FALSE(NodeTags::Index(twice).resolve(u("香港 01 B"))) << list.size();
        EXPECT_EQ(NodeTags::resolve(u("香港 01 A"), twice), u("香港 01 A"));
        EXPECT_EQ(NodeTags::Index(twice).resolve(u("香港 01 A")), u("香港 01 A"));
    }
}

} // namespace
