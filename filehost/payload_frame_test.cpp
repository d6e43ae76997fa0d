// Tests of the payload frame against byte strings written out by hand.
#include "filehost/payload_frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/file_system.h"
#include "testing/test_folder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The 36-byte session key of a client: a lower-case GUID text.
constexpr std::string_view kKey = "0f8c2a5e-3b1d-4c7a-9e6f-1a2b3c4d5e6f";

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes Header(uint32_t status, uint32_t n) {
  return {'z', 'a', 'v', 'p', static_cast<uint8_t>(status), static_cast<uint8_t>(status >> 8),
          static_cast<uint8_t>(status >> 16), static_cast<uint8_t>(status >> 24),
          static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
          static_cast<uint8_t>(n >> 24)};
}

// ASCII text as UTF-16LE with its NUL code unit.
Bytes Utf16(std::string_view ascii) {
  Bytes bytes;
  for (char c : ascii) bytes.insert(bytes.end(), {static_cast<uint8_t>(c), 0});
  return bytes + Bytes{0, 0};
}

Bytes Scramble(Bytes bytes, std::string_view key, size_t count) {
  for (size_t i = 0; i < count; ++i) bytes[i] ^= static_cast<uint8_t>(key[i % key.size()]);
  return bytes;
}
Bytes Scramble(const Bytes& bytes, std::string_view key) { return Scramble(bytes, key, bytes.size()); }

Bytes Request(std::string_view text, std::string_view key = kKey) {
  Bytes body = Scramble(Utf16(text), key);
  return Header(0, static_cast<uint32_t>(body.size())) + body;
}

const Bytes kGap = {0xEE, 0xEE, 0xEE, 0xEE};

TEST(PayloadFrameTest, DecodesAScrambledRequest) {
  // Key "k" (0x6B): "<a/>" and its NUL, written out.
  Bytes frame = Header(0, 10) + Bytes{'<' ^ 0x6B, 0x6B, 'a' ^ 0x6B, 0x6B, '/' ^ 0x6B, 0x6B,
                                      '>' ^ 0x6B, 0x6B, 0x6B, 0x6B};
  EXPECT_EQ(DecodePayload(frame, "k"), "<a/>");
  // Bytes after the text and text after the NUL are not read as text.
  EXPECT_EQ(DecodePayload(frame + kGap + Bytes{1, 2, 3}, "k"), "<a/>");
}

TEST(PayloadFrameTest, KeyRepeatsAfter36Bytes) {
  // 46 bytes of text: byte 36 is XORed with key byte 0 again.
  std::string text = "<r>0123456789abcdefghij</r>";
  Bytes frame = Request(text);
  EXPECT_EQ(frame[kFrameHeaderSize + 36], Utf16(text)[36] ^ kKey[0]);
  EXPECT_EQ(DecodePayload(frame, kKey), text);
}

TEST(PayloadFrameTest, DecodesNonAsciiText) {
  // "é" and U+1F600 as a surrogate pair.
  Bytes body = {'<', 0, 'a', 0, '>', 0, 0xE9, 0, 0x3D, 0xD8, 0x00, 0xDE, 0, 0};
  Bytes frame = Header(0, static_cast<uint32_t>(body.size())) + Scramble(body, kKey);
  EXPECT_EQ(DecodePayload(frame, kKey), "<a>\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(PayloadFrameTest, RefusesBadFrames) {
  Bytes good = Request("<a/>");
  Bytes wrong_magic = good;
  wrong_magic[0] = 'Z';
  Bytes lone_surrogate = Header(0, 6) + Scramble(Bytes{'a', 0, 0x00, 0xD8, 0, 0}, kKey);
  Bytes no_nul = Header(0, 4) + Scramble(Bytes{'a', 0, 'b', 0}, kKey);
  // A NUL byte pair across a code-unit boundary is not a NUL code unit.
  Bytes misaligned_nul = Header(0, 5) + Scramble(Bytes{'a', 0, 0, 'b', 'c'}, kKey);
  struct Case {
    const char* name;
    Bytes frame;
    std::string_view key;
  } cases[] = {
      {"empty", {}, kKey},
      {"shorter than the header", Bytes(good.begin(), good.begin() + 11), kKey},
      {"wrong magic", wrong_magic, kKey},
      {"status 1", Header(1, 10) + Bytes(good.begin() + 12, good.end()), kKey},
      {"n past the end", Header(0, 12) + Bytes(good.begin() + 12, good.end()), kKey},
      {"n of 2^32 - 1", Header(0, 0xFFFFFFFF) + Bytes(good.begin() + 12, good.end()), kKey},
      {"n of 0", Header(0, 0) + Bytes(good.begin() + 12, good.end()), kKey},
      {"no NUL code unit", no_nul, kKey},
      {"misaligned NUL", misaligned_nul, kKey},
      {"lone surrogate", lone_surrogate, kKey},
      {"empty key", Request("<a/>", "x"), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodePayload(c.frame, c.key), std::nullopt) << c.name;
  EXPECT_NE(DecodePayload(good, kKey), std::nullopt);
}

TEST(PayloadFrameTest, TrailingBytesAreTheRawPieceWithoutACopy) {
  Bytes request = Request("<a/>");
  Bytes piece = {1, 2, 3, 4, 5};
  Bytes frame = request + kGap + piece;
  auto block = TrailingBytes(frame);
  ASSERT_TRUE(block.has_value());
  EXPECT_EQ(Bytes(block->begin(), block->end()), piece);
  EXPECT_EQ(block->data(), frame.data() + request.size() + 4);

  // Ending at the text or after the gap: a piece of 0 bytes; inside the gap: none.
  for (const Bytes& whole : {request, request + kGap}) {
    auto empty = TrailingBytes(whole);
    ASSERT_TRUE(empty.has_value()) << whole.size();
    EXPECT_TRUE(empty->empty());
  }
  for (size_t gap = 1; gap < 4; ++gap) {
    EXPECT_EQ(TrailingBytes(request + Bytes(gap, 0)), std::nullopt) << gap;
  }
}

TEST(PayloadFrameTest, TrailingTextStartsAtKeyByteZeroAndKeepsItsLastFourBytes) {
  Bytes request = Request("<a/>");
  // "<b/>" NUL, then 4 bytes taken as they stand.
  Bytes block = Scramble(Utf16("<b/>"), kKey) + Bytes{'x', 0, 0, 0};
  auto decoded = DecodeTrailingBlock(request + kGap + block, kKey);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_TRUE(decoded->present);
  EXPECT_EQ(decoded->text, "<b/>");

  // The NUL may lie in the unscrambled tail.
  Bytes tail_nul = Scramble(Bytes{'<', 0, 'c', 0}, kKey) + Bytes{0, 0, 0, 0};
  decoded = DecodeTrailingBlock(request + kGap + tail_nul, kKey);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->text, "<c");

  for (const Bytes& whole : {request, request + kGap}) {
    decoded = DecodeTrailingBlock(whole, kKey);
    ASSERT_TRUE(decoded.has_value()) << whole.size();
    EXPECT_FALSE(decoded->present);
  }
}

TEST(PayloadFrameTest, RefusesBadTrailingBlocks) {
  Bytes request = Request("<a/>");
  Bytes cases[] = {
      request + Bytes{0, 0},                                          // no room for the gap
      request + kGap + Bytes{0, 0, 0},                                // block of 3 bytes
      request + kGap + Scramble(Bytes{'a', 0, 'b', 0}, kKey) + Bytes{'c', 0, 'd', 0},  // no NUL
      request + kGap + Scramble(Bytes{0, 0xDC}, kKey) + Bytes{0, 0, 0, 0},  // lone surrogate
  };
  for (const Bytes& frame : cases) EXPECT_EQ(DecodeTrailingBlock(frame, kKey), std::nullopt);
}

// An encoded frame as plain bytes; empty when none could be made.
Bytes Plain(const std::optional<ByteArray>& frame) {
  return frame ? Bytes(frame->begin(), frame->end()) : Bytes{};
}

TEST(PayloadFrameTest, EncodesAnAnswer) {
  auto frame = EncodeResponse("<a/>", 107, "k");
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(Plain(frame), (Header(107, 10) + Bytes{'<' ^ 0x6B, 0x6B, 'a' ^ 0x6B, 0x6B, '/' ^ 0x6B,
                                                   0x6B, '>' ^ 0x6B, 0x6B, 0x6B, 0x6B}));
  // An empty key leaves the text clear; an empty text is its NUL alone.
  EXPECT_EQ(Plain(EncodeResponse("\xC3\xA9", 0, "")), (Header(0, 4) + Bytes{0xE9, 0, 0, 0}));
  EXPECT_EQ(Plain(EncodeResponse("", 500, kKey)), Header(500, 2) + Scramble(Bytes{0, 0}, kKey));
}

TEST(PayloadFrameTest, AnswerRoundTripsWithALongKey) {
  std::string text = "<payload>\r\n  <version>1</version>\r\n</payload>";
  auto frame = EncodeResponse(text, 0, kKey);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(Plain(frame), Request(text));
  EXPECT_EQ(DecodePayload(*frame, kKey), text);
}

class PieceResponseTest : public ::testing::Test {
 protected:
  TestFolder folder_;
};

TEST_F(PieceResponseTest, PieceFollowsTheTextUnscrambled) {
  std::string path = folder_.path() + "piece";
  ASSERT_TRUE(platform::ReplaceFileAtomically(path, std::string("\x01\x02\x03", 3)).ok());
  platform::Result<platform::File> piece = platform::File::Open(path, platform::File::Mode::kRead);
  ASSERT_TRUE(piece.ok());
  PieceResponse response = EncodePieceResponse("<a/>", 0, "k", &*piece, 3);
  ASSERT_TRUE(response.frame.has_value());
  EXPECT_EQ(Plain(response.frame), (Plain(EncodeResponse("<a/>", 0, "k")) + Bytes{1, 2, 3}));
  EXPECT_EQ(response.bytes_read, 3u);
}

TEST_F(PieceResponseTest, ShortPieceSays110AndItsUnreadPartIsZero) {
  std::string path = folder_.path() + "piece";
  ASSERT_TRUE(platform::ReplaceFileAtomically(path, std::string("\x01\x02\x03", 3)).ok());
  platform::Result<platform::File> piece = platform::File::Open(path, platform::File::Mode::kRead);
  ASSERT_TRUE(piece.ok());
  Bytes answer = Plain(EncodeResponse("<a/>", 110, "k")) + Bytes{1, 2, 3, 0, 0};
  {
    // Leaves stale bytes where the answer is likely to be allocated next.
    Bytes stale(answer.size(), 0xAA);
    volatile uint8_t* escaped = stale.data();
    (void)escaped;
  }
  PieceResponse response = EncodePieceResponse("<a/>", 0, "k", &*piece, 5);
  EXPECT_EQ(Plain(response.frame), answer);
  EXPECT_EQ(response.bytes_read, 3u);
}

TEST_F(PieceResponseTest, MissingOrEmptyPieceSays110InTheHeaderOnly) {
  std::string empty = folder_.path() + "empty";
  ASSERT_TRUE(platform::ReplaceFileAtomically(empty, "").ok());
  platform::Result<platform::File> empty_piece =
      platform::File::Open(empty, platform::File::Mode::kRead);
  ASSERT_TRUE(empty_piece.ok());
  for (platform::File* piece : {static_cast<platform::File*>(nullptr), &*empty_piece}) {
    PieceResponse response = EncodePieceResponse("<s>0</s>", 0, "k", piece, 0);
    ASSERT_TRUE(response.frame.has_value());
    EXPECT_EQ(Plain(response.frame), Plain(EncodeResponse("<s>0</s>", 110, "k")))
        << (piece != nullptr);
    EXPECT_EQ(response.bytes_read, 0u);
  }
}

}  // namespace
