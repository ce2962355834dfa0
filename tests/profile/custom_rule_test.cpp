/*
 * Tests custom rules and their custom_rules.json file in a data folder. A rule renders as
 * "type,payload,target". save writes compact JSON in list order with non-ASCII text kept as is,
 * and load reads back an equal list. load gives nothing for a missing file, an object or text that
 * is not JSON, and skips unusable entries inside a list.
 */
#include <QDir>
#include <gtest/gtest.h>

#include "profile/custom_rule.h"
#include "temp_data_dir.h"

namespace {

TEST(CustomRuleTest, LineAndFileRoundTrip) {
    TempDataDir dir;
    const QList<CustomRule> rules{
        {QStringLiteral("DOMAIN-SUFFIX"), QStringLiteral("例子.cn"), QStringLiteral("🇭🇰 香港"), true},
        {QStringLiteral("IP-CIDR"), QStringLiteral("10.0.0.0/8"), QStringLiteral("DIRECT"), false},
    };
    // The front flag does not appear in the rule line.
    EXPECT_EQ(rules[1].line(), QStringLiteral("IP-CIDR,10.0.0.0/8,DIRECT"));
    CustomRulesFile::save(dir.path(), rules);
    EXPECT_EQ(dir.read(QStringLiteral("custom_rules.json")).toStdString(),
              R"([{"type":"DOMAIN-SUFFIX","payload":"例子.cn","target":"🇭🇰 香港","front":true},)"
              R"({"type":"IP-CIDR","payload":"10.0.0.0/8","target":"DIRECT","front":false}])");
    EXPECT_EQ(CustomRulesFile::load(dir.path()), rules);
    // Only the JSON file remains in the folder after saving.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("custom_rules.json")});
}

TEST(CustomRuleTest, ReadingSkipsIncompleteObjectsAndDefaultsToFront) {
    TempDataDir dir;
    EXPECT_FALSE(CustomRulesFile::load(dir.path()));
    dir.write(QStringLiteral("custom_rules.json"), "{}");
    EXPECT_FALSE(CustomRulesFile::load(dir.path()));
    dir.write(QStringLiteral("custom_rules.json"), "not json");
    EXPECT_FALSE(CustomRulesFile::load(dir.path()));
    // Nested past the reading limit: the whole file is unreadable, not just that rule.
    dir.write(QStringLiteral("custom_rules.json"), R"([{"type":"DOMAIN","payload":"a.com","target":)" +
                                                       QByteArray(200, '[') + QByteArray(200, ']') + "}]");
    // Nesting too deep rejects the whole file rather than dropping one rule.
    EXPECT_FALSE(CustomRulesFile::load(dir.path()));
    // Seven items give four rules: the empty payload, the missing payload and the bare "x" are
    // skipped. front stays true unless it is exactly false, and the number 12 becomes the payload
    // "12".
    dir.write(QStringLiteral("custom_rules.json"),
              R"([{"type":"DOMAIN","payload":"a.com","target":"DIRECT"},)"
              R"({"type":"DOMAIN","payload":"b.com","target":"DIRECT","front":0},)"
              R"({"type":"DOMAIN","payload":"c.com","target":"DIRECT","front":false},)"
              R"({"type":"DOMAIN","payload":"","target":"DIRECT"},{"type":"DOMAIN","target":"DIRECT"},)"
              R"({"type":"GEOIP","payload":12,"target":"REJECT","front":null},"x"])");
    const auto rules = CustomRulesFile::load(dir.path());
    ASSERT_TRUE(rules);
    ASSERT_EQ(rules->size(), 4);
    EXPECT_TRUE((*rules)[0].front);  // missing
    EXPECT_TRUE((*rules)[1].front);  // not a boolean
    EXPECT_FALSE((*rules)[2].front); // false
    EXPECT_EQ((*rules)[3],
              (CustomRule{QStringLiteral("GEOIP"), QStringLiteral("12"), QStringLiteral("REJECT"), true}));
}

} // namespace
