#include <gtest/gtest.h>

#include "state/app_strings.h"

namespace {

TEST(AppStrings, ChineseForEveryChineseLocaleElseEnglish) {
    const std::pair<const char*, bool> cases[] = {
        {"zh", true},  {"zh-Hant", true}, {"zh_TW", true}, {"zh-Hans-CN", true}, {"ZH", true},  {"en", false},
        {"ja", false}, {"fr", false},     {"", false},     {"zhx", false},       {"iw", false},
    };
    for (const auto& [locale, chinese] : cases) {
        SCOPED_TRACE(locale);
        EXPECT_EQ(&AppStrings::of(QString::fromLatin1(locale)),
                  chinese ? &AppStrings::zh() : &AppStrings::en());
    }
}

TEST(AppStrings, ProductNameAndOtherLanguage) {
    EXPECT_EQ(AppStrings::zh().appName, QStringLiteral("Karvi"));
    EXPECT_EQ(AppStrings::en().appName, QStringLiteral("Karvi"));
    EXPECT_EQ(AppStrings::zh().otherLanguage, QStringLiteral("English"));
    EXPECT_EQ(AppStrings::en().otherLanguage, QStringLiteral("中文"));
}

} // namespace
