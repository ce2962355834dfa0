// The word-at-a-time helpers the core's replies are read with: every length, every position.
#include <gtest/gtest.h>
#include <string>

#include "core/controller_json.h"

namespace {

// Each length from 0 to 24 is tried so that every split into whole chunks and a remainder is
// reached, and every byte position inside them is hit. The text sits at offsets 1 to size between
// two backslashes, so any read past either end would report a backslash that is not there.
TEST(ControllerJsonHelpers, BackslashFoundAtEveryPositionOfEveryLength) {
    for (std::size_t size = 0; size <= 24; ++size) {
        // Bytes around the text are backslashes too: only the text's own bytes count.
        const std::string plain = "\\" + std::string(size, 'a') + "\\";
        EXPECT_FALSE(ControllerJson::hasBackslash(plain.data() + 1, size)) << size;
        for (std::size_t at = 0; at < size; ++at) {
            std::string text = plain;
            text[1 + at] = '\\';
            EXPECT_TRUE(ControllerJson::hasBackslash(text.data() + 1, size)) << size << " at " << at;
            text[1 + at] = '\\' + 1; // a neighbour of the byte looked for
            EXPECT_FALSE(ControllerJson::hasBackslash(text.data() + 1, size)) << size << " at " << at;
        }
    }
}

// Checks that is() accepts the exact key and rejects it one byte short, one byte long, and with
// each single byte XORed with 0x20. That XOR toggles ASCII letter case, so 'i' becomes 'I', which
// shows the comparison is case-sensitive and looks at every byte.
template <std::size_t N> void expectMatchesOnlyItself(const char (&name)[N]) {
    const std::string same(name);
    EXPECT_TRUE(ControllerJson::is(same, name)) << name;
    EXPECT_FALSE(ControllerJson::is(same.substr(0, same.size() - 1), name)) << name;
    EXPECT_FALSE(ControllerJson::is(same + "x", name)) << name;
    for (std::size_t at = 0; at < same.size(); ++at) {
        std::string other = same;
        other[at] ^= 0x20;
        EXPECT_FALSE(ControllerJson::is(other, name)) << name << " at " << at;
    }
}

// The keys run from 1 to 16 bytes plus one longer name, so each length a chunked comparison can
// meet is covered. The last two lines pin the empty key: it matches empty text and nothing else.
TEST(ControllerJsonHelpers, KeyComparisonOfEveryLength) {
    expectMatchesOnlyItself("a");
    expectMatchesOnlyItself("id");
    expectMatchesOnlyItself("now");
    expectMatchesOnlyItself("host");
    expectMatchesOnlyItself("delay");
    expectMatchesOnlyItself("chains");
    expectMatchesOnlyItself("network");
    expectMatchesOnlyItself("metadata");
    expectMatchesOnlyItself("sniffHost");
    expectMatchesOnlyItself("sourcePort");
    expectMatchesOnlyItself("connections");
    expectMatchesOnlyItself("processPath1");
    expectMatchesOnlyItself("destinationIP");
    expectMatchesOnlyItself("downloadTotal1");
    expectMatchesOnlyItself("destinationPort");
    expectMatchesOnlyItself("destinationPort1");
    expectMatchesOnlyItself("a name longer than two words");
    EXPECT_TRUE(ControllerJson::is(std::string_view(), ""));
    EXPECT_FALSE(ControllerJson::is("x", ""));
}

} // namespace
