/*
 * Tests that hexadecimal text decodes to the expected bytes, encodes in lower case, and is refused
 * when malformed.
 */
#include "core/hex.hpp"

#include <gtest/gtest.h>

#include "core/failure.hpp"

namespace {

TEST(Hex, DecodesEitherCaseAndSkipsSpaceBetweenPairs) {
    EXPECT_EQ(core::decode_hex("0aFF 10\n\tac"), (core::Bytes{0x0a, 0xff, 0x10, 0xac}));
    EXPECT_EQ(core::decode_hex(""), core::Bytes{});
    EXPECT_EQ(core::encode_hex(core::Bytes{0x0a, 0xff, 0x00}), "0aff00");
}

TEST(Hex, RefusesWhatIsNotHexadecimal) {
    // "0 a" fails because space may separate pairs but not split one.
    for (const char* text : {"0", "0g", "0 a", "zz", "0x10", "+1"}) {
        EXPECT_THROW(core::decode_hex(text), core::Failure) << text;
    }
}

}  // namespace
