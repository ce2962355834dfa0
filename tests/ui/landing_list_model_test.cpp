/*
 * Checks the text that says where a landing node is placed, in Chinese and English: top reads as
 * first, after names the node it follows, and after without a name, or the default end, gives
 * nothing.
 */
#include <gtest/gtest.h>

#include "state/app_strings.h"
#include "ui/landing/landing_list_model.h"

namespace {

// Builds a node with a fixed type line; position defaults to end and the after-name to empty.
LandingNode node(const char* name, const char* position = "end", const char* after = "") {
    return LandingNode{QString::fromUtf8(name), QStringLiteral("type: ss"), QString(),
                       QString::fromUtf8(position), QString::fromUtf8(after)};
}

TEST(LandingListModel, PositionTextsInBothLanguages) {
    EXPECT_EQ(describeLandingPosition(node("n", "top"), AppStrings::zh()), QStringLiteral("最前面"));
    EXPECT_EQ(describeLandingPosition(node("n", "top"), AppStrings::en()), QStringLiteral("First"));
    EXPECT_EQ(describeLandingPosition(node("n", "after", "香港 01"), AppStrings::zh()),
              QStringLiteral("排在 香港 01 后面"));
    EXPECT_EQ(describeLandingPosition(node("n", "after", "HK"), AppStrings::en()),
              QStringLiteral("After HK"));
    EXPECT_FALSE(describeLandingPosition(node("n", "after"), AppStrings::en()));
    EXPECT_FALSE(describeLandingPosition(node("n"), AppStrings::en()));
}

} // namespace
