#include "platform/TextConversion.h"

#include <gtest/gtest.h>

using namespace TQ::System;

TEST(TextConversion, CodePageBytesBecomeTheirUtf8Characters) {
    EXPECT_EQ("abc", windows1252ToUtf8("abc"));
    EXPECT_EQ("\xE2\x82\xAC", windows1252ToUtf8("\x80"));        // euro sign
    EXPECT_EQ("\xC3\x9C", windows1252ToUtf8("\xDC"));            // U with diaeresis
    EXPECT_EQ("\xC5\xB8", windows1252ToUtf8("\x9F"));            // Y with diaeresis
    EXPECT_EQ("\xC2\x81", windows1252ToUtf8("\x81"));            // unassigned: the control character
    EXPECT_EQ(std::string("a\0b", 3), windows1252ToUtf8(std::string("a\0b", 3)));
}

TEST(TextConversion, EveryByteSurvivesTheRoundTrip) {
    std::string all;
    for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
    EXPECT_EQ(all, utf8ToWindows1252(windows1252ToUtf8(all)));
}

TEST(TextConversion, CharactersTheCodePageLacksAndMalformedBytesBecomeQuestionMarks) {
    struct Case {
        const char* utf8;
        const char* expected;
    };
    const Case cases[] = {
        {"Docs \xC3\x9C x", "Docs \xDC x"},
        {"\xE2\x82\xAC" "5", "\x80" "5"},
        {"\xE4\xB8\xAD", "?"},               // a CJK character
        {"\xF0\x9F\x8E\xB5!", "?!"},         // a character beyond the BMP
        {"\xC3", "?"},                       // cut short
        {"\xC3(", "?("},                     // a lead byte without its follower
        {"\xC0\xAF", "??"},                  // an overlong form
        {"\xED\xA0\x80", "???"},             // a surrogate
        {"\xFF", "?"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, utf8ToWindows1252(c.utf8)) << c.utf8;
}
