/*
 * Tests the base text helpers: trimming of Unicode white space at both ends, replacement of
 * invalid UTF-8 bytes, and splitting that keeps empty pieces.
 */
#include "base/text.h"

#include <gtest/gtest.h>

using namespace base;

TEST(Text, TrimRemovesEveryUnicodeWhiteSpaceAtBothEnds) {
    struct Case {
        std::string input, expected;
    };
    // The cases cover NEL, ideographic space, no-break space, em space and line separator; "é"
    // shows that non-space multibyte text survives.
    const Case cases[] = {
        {"  1.3.31\n", "1.3.31"},
        {"\v\u0085/home/ann\u3000\u00A0", "/home/ann"},
        {"\u2003inner space kept\u2028", "inner space kept"},
        {"\t\r\n", ""},
        {"", ""},
        {"é", "é"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(trim_whitespace(c.input), c.expected) << c.input;
}

TEST(Text, InvalidBytesBecomeReplacementCharacters) {
    EXPECT_EQ(to_valid_utf8("caf\xE9"), "caf\uFFFD");
    EXPECT_TRUE(is_valid_utf8(to_valid_utf8("\xFF\xFE ok")));
    EXPECT_FALSE(is_valid_utf8("\xC3"));
}

TEST(Text, SplitKeepsEmptyPieces) {
    EXPECT_EQ(split("a::b:", ':'), (std::vector<std::string>{"a", "", "b", ""}));
    // Empty input yields one empty piece, not an empty vector.
    EXPECT_EQ(split("", ':'), (std::vector<std::string>{""}));
}
