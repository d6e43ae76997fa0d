// Tests of the answer text's common shape.
#include "filehost/answer_text.h"

#include <gtest/gtest.h>

namespace {

// Compares whole answers byte for byte, so element order, line breaks and indentation all count;
// "d&<1" must come out unescaped and -5 with its sign.
TEST(AnswerTextTest, CommonShape) {
  EXPECT_EQ(AnswerText(107).AddText("deviceid", "d&<1").AddNumber("retry", -5).Finish(),
            "<?xml version=\"1.0\" encoding=\"utf-16\"?>\r\n"
            "<payload>\r\n"
            "  <version>1</version>\r\n"
            "  <status>107</status>\r\n"
            "  <deviceid>d&<1</deviceid>\r\n"
            "  <retry>-5</retry>\r\n"
            "</payload>");
  // With no added elements, the closing tag follows the status line directly.
  EXPECT_EQ(AnswerText(99999).Finish(),
            "<?xml version=\"1.0\" encoding=\"utf-16\"?>\r\n<payload>\r\n  <version>1</version>\r\n"
            "  <status>99999</status>\r\n</payload>");
}

}  // namespace
