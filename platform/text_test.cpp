/*
 * Checks the text conversions against bytes and code units written out by hand, going both ways
 * where a way back exists. Malformed input is tried on the strict and the replacing functions, so
 * the two policies are pinned side by side. The ANSI code page is process-wide state, so the test
 * that changes it sets the default again at its end.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(TextTest, Utf16RoundTripKeepsEveryPlane) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a é € 😀
  std::u16string units = Utf8ToUtf16(text);
  EXPECT_EQ(units, u"a\u00e9\u20ac\U0001F600");
  // Three characters take one unit each and the emoji takes a surrogate pair: 3 + 2 = 5.
  EXPECT_EQ(units.size(), 5u);
  EXPECT_EQ(Utf16Length(text), 5u);
  EXPECT_EQ(Utf16ToUtf8Strict(units), text);
  EXPECT_EQ(LeBytesToUtf16(Utf16ToLeBytes(units)), units);
  // The length is given because the zero byte would otherwise end the literal after "A".
  EXPECT_EQ(Utf16ToLeBytes(u"A\u20ac"), std::string("A\0\xAC\x20", 4));
}

TEST(TextTest, StrictDecodeRefusesLoneSurrogates) {
  // A high half at the end, a low half with no high before it, and a high half followed by a
  // letter.
  for (std::u16string bad : {std::u16string(1, u'\xD800'), std::u16string(u"a") + u'\xDC00',
                             std::u16string(1, u'\xDBFF') + u"x"}) {
    EXPECT_FALSE(Utf16ToUtf8Strict(bad).has_value());
    EXPECT_NE(Utf16ToUtf8(bad).find("\xEF\xBF\xBD"), std::string::npos);
  }
}

TEST(TextTest, ValidUtf8IsTellable) {
  EXPECT_TRUE(IsValidUtf8(""));
  EXPECT_TRUE(IsValidUtf8("a\xC3\xA9\xF0\x9F\x98\x80\xEF\xBF\xBD"));  // a written U+FFFD too
  // In order: two sequences cut short, an overlong form, an encoded surrogate and a byte that
  // cannot start a sequence.
  for (std::string_view bad : {"\xC3", "a\xE2\x82", "\xC0\xAF", "\xED\xA0\x80", "\xFF"}) {
    EXPECT_FALSE(IsValidUtf8(bad)) << bad;
  }
}

TEST(TextTest, MalformedUtf8BecomesReplacementCharacters) {
  // The literal is split before "b" because b is a hex digit and would be read as part of the
  // escape.
  EXPECT_EQ(ToValidUtf8("a\xFF\xC3\xA9" "b\xE2\x82"), "a\uFFFD\u00E9" "b\uFFFD\uFFFD");
  EXPECT_EQ(ToValidUtf8("ok \xEF\xBF\xBD"), "ok \uFFFD");
  EXPECT_EQ(Utf8ToUtf16("\xC3"), u"\uFFFD");
  EXPECT_EQ(Utf8ToUtf16("\xE2\x82"), u"\uFFFD\uFFFD");
  EXPECT_EQ(Utf8ToUtf16("\xC0\xAF"), u"\uFFFD\uFFFD");  // overlong "/"
  EXPECT_EQ(Utf8ToUtf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");  // encoded surrogate
}

TEST(TextTest, Latin1WidensEachByte) {
  EXPECT_EQ(Latin1ToUtf8(std::string("A\xE9\xFF", 3)), "A\xC3\xA9\xC3\xBF");
}

TEST(TextTest, AnsiCodePageConversion) {
  EXPECT_EQ(AnsiCodePage(), "CP1252");
  EXPECT_EQ(Utf8ToAnsi("plain"), "plain");
  EXPECT_EQ(Utf8ToAnsi("\xC3\xA9\xE2\x82\xAC"), std::string("\xE9\x80"));
  EXPECT_EQ(Utf8ToAnsi("x\xE4\xB8\xAD"), "x?");  // not in CP1252
  SetAnsiCodePage("NO-SUCH-CODE-PAGE");
  // The text must be non-ASCII, since plain ASCII returns before the code page is opened.
  EXPECT_FALSE(Utf8ToAnsi("\xC3\xA9").has_value());
  SetAnsiCodePage("CP1252");
}

TEST(TextTest, AsciiCaseFoldingLeavesOtherBytes) {
  EXPECT_TRUE(EqualsIgnoreAsciiCase("Caldrin.LOG", "caldrin.log"));
  EXPECT_FALSE(EqualsIgnoreAsciiCase("\xC3\x89", "\xC3\xA9"));  // É vs é
  EXPECT_EQ(AsciiLower("AbC-\xC3\x89"), "abc-\xC3\x89");
}

}  // namespace
}  // namespace platform
