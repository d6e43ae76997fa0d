/*
 * Tests the buffer's size arithmetic and the framing of blocks in both directions. Small helpers
 * build framed bytes by hand and load them into a MediaBuffer; the tests then parse, decode or
 * encode and compare both the output and what stays in the input. The parsing fixture pairs a
 * larger input with a smaller output and a log that keeps its text, so refusals can be checked by
 * their message as well. The pipeline is tested last, with two blocks in one input.
 */
#include "import/media_format.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "import/media_format_pipeline.h"

namespace {

using ::testing::HasSubstr;

// Keeps the lines written to it.
class CaptureLog : public CBaseLog {
 public:
  CaptureLog() { SetLevel(0); }
  bool IsOpen() override { return true; }
  bool Open(bool) override { return true; }
  bool Close() override { return true; }
  bool Write(std::string_view text) override {
    // Text adds up over a test, so the tests search it for a part instead of comparing the whole.
    text_.append(text);
    return true;
  }
  bool Flush() override { return true; }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Spelled out byte by byte instead of calling Encode, so an error in the code under test cannot
// cancel itself out. The declared length need not match what follows, which the failure tests use.
std::string Header(uint32_t payload_length) {
  std::string header = "{MFO_BSH:01}";
  header.append(4, '\0');
  for (int i = 0; i < 4; ++i) header.push_back(static_cast<char>(payload_length >> (8 * i)));
  return header;
}

std::string Block(const std::string& payload) { return Header(payload.size()) + payload; }

void Fill(MediaBuffer& buffer, const std::string& bytes) {
  // A failed assertion leaves only this helper; the calling test would go on.
  ASSERT_LE(bytes.size(), buffer.capacity);
  memcpy(buffer.data.get(), bytes.data(), bytes.size());
  buffer.length = static_cast<uint32_t>(bytes.size());
}

std::string Contents(const MediaBuffer& buffer) {
  return std::string(reinterpret_cast<const char*>(buffer.data.get()), buffer.length);
}

TEST(MediaBufferTest, AllocatesTenPercentHeadroomZeroed) {
  MediaBuffer buffer(262144);
  EXPECT_EQ(buffer.size, 262144u);
  // 262144 plus 26214, the tenth being rounded down.
  EXPECT_EQ(buffer.capacity, 288358u);
  EXPECT_EQ(buffer.length, 0u);
  EXPECT_EQ(buffer.offset, 0u);
  EXPECT_EQ(buffer.data[buffer.capacity - 1], 0);
  buffer.Free();
  EXPECT_EQ(buffer.data, nullptr);
  EXPECT_EQ(buffer.capacity, 0u);
}

TEST(MediaBufferTest, SizeWhoseHeadroomOverflowsFailsEmpty) {
  MediaBuffer buffer(16);
  // UINT32_MAX plus its tenth exceeds 32 bits. The buffer already held 16 bytes, so this also
  // shows that a failed call drops the old data.
  EXPECT_FALSE(buffer.Allocate(UINT32_MAX));
  EXPECT_EQ(buffer.data, nullptr);
  EXPECT_EQ(buffer.size, 0u);
  EXPECT_EQ(buffer.capacity, 0u);
}

class ParseMediaTest : public ::testing::Test {
 protected:
  std::shared_ptr<CaptureLog> log_ = std::make_shared<CaptureLog>();
  MFO_BlockSizeHeader header_{log_};
  // Capacities are 288358 here and 144179 for the output, the first two numbers in the expected
  // log messages.
  MediaBuffer input_{262144};
  MediaBuffer output_{131072};
};

TEST_F(ParseMediaTest, WholeBlockMovesWithHeaderAndLeavesTheRest) {
  std::string payload(100, 'p');
  std::string rest(50, 'r');
  Fill(input_, Block(payload) + rest);
  ASSERT_TRUE(header_.ParseMedia(input_, output_));
  EXPECT_EQ(Contents(output_), Block(payload));
  EXPECT_EQ(Contents(input_), rest);
  EXPECT_EQ(input_.offset, 50u);
}

TEST_F(ParseMediaTest, ShortOrUnmarkedDataIsRaw) {
  // The first string has the marker but is one byte short of a header. The second is 24 bytes,
  // long enough, but differs in the fourth byte.
  for (const std::string& raw : {std::string("{MFO") + std::string(15, 'x'),  // 19 bytes
                                 std::string("{MFX") + Header(4).substr(4) + "abcd"}) {
    Fill(input_, raw);
    ASSERT_TRUE(header_.ParseMedia(input_, output_));
    EXPECT_EQ(Contents(output_), raw);
    EXPECT_EQ(input_.length, 0u);
    EXPECT_EQ(input_.offset, 0u);
  }
}

TEST_F(ParseMediaTest, RawDataIsCutIntoPiecesOfTheOutputSize) {
  // 300000 raw bytes read into the input as the import reads them.
  std::string file(300000, '\0');
  // Each piece starts at a multiple of 256, where this pattern is zero, so none is taken for a
  // block.
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>(i * 7);
  size_t read = 0;
  std::string joined;
  std::vector<uint32_t> pieces;
  for (;;) {
    // Reads fill up to the size, behind the rest that the last parse left. The first read takes
    // 262144 bytes and the second the remaining 37856.
    uint32_t room = input_.size - input_.offset;
    size_t count = std::min<size_t>(room, file.size() - read);
    memcpy(input_.data.get() + input_.offset, file.data() + read, count);
    read += count;
    input_.length = input_.offset + count;
    // Reached only when the file is used up and the last rest has been parsed.
    if (input_.length == 0) break;
    ASSERT_TRUE(header_.ParseMedia(input_, output_));
    pieces.push_back(output_.length);
    joined += Contents(output_);
  }
  EXPECT_THAT(pieces, ::testing::ElementsAre(131072u, 131072u, 37856u));
  EXPECT_EQ(joined, file);
}

// Headers that declare more than is present or than the output holds: the
// message, false, and neither buffer touched.
TEST_F(ParseMediaTest, OversizedOrTruncatedBlocksFailUnchanged) {
  struct Case {
    // `declared` goes into the header; `present` counts all bytes in the input, the 20 of the
    // header included. In the last case a 32-bit sum would wrap to 19 and pass for a tiny block.
    uint32_t declared;
    size_t present;
    const char* values;
  } cases[] = {
      {200000, 262144, "(288358.144179,200020)"},        // larger than the output
      {1000, 500, "(288358.144179,1020)"},               // truncated last block
      {UINT32_MAX, 262144, "(288358.144179,4294967315)"},  // no wrap-around
  };
  for (const Case& c : cases) {
    std::string bytes = Header(c.declared) + std::string(c.present - 20, 'd');
    Fill(input_, bytes);
    // A marker value: a refused parse must leave it standing.
    output_.length = 7;
    EXPECT_FALSE(header_.ParseMedia(input_, output_)) << c.declared;
    EXPECT_EQ(Contents(input_), bytes);
    EXPECT_EQ(output_.length, 7u);
    EXPECT_THAT(log_->text(),
                HasSubstr(std::string("MFO_BlockSizeHeader::ParseMedia:  invalid data size in header! ") +
                          c.values));
  }
}

TEST_F(ParseMediaTest, LargestBlockTheOutputHolds) {
  // The block is exactly 144179 bytes, above the output's nominal size of 131072, so it fits only
  // by using the headroom.
  std::string payload(output_.capacity - 20, 'z');
  Fill(input_, Block(payload));
  ASSERT_TRUE(header_.ParseMedia(input_, output_));
  EXPECT_EQ(output_.length, output_.capacity);
  EXPECT_EQ(input_.length, 0u);
}

TEST_F(ParseMediaTest, DecodeStripsTheHeaderAndFlagsRawData) {
  Fill(input_, Block("hello") + "tail");
  // Starts as true so that the check below proves Decode clears it.
  bool needs_more = true;
  bool raw = false;
  ASSERT_TRUE(header_.Decode(input_, output_, &needs_more, &raw));
  EXPECT_EQ(Contents(output_), "hello");
  EXPECT_FALSE(needs_more);
  EXPECT_FALSE(raw);
  ASSERT_TRUE(header_.Decode(input_, output_, &needs_more, &raw));
  EXPECT_EQ(Contents(output_), "tail");
  EXPECT_TRUE(raw);

  // Declares 10 payload bytes but brings 5: 30 bytes needed, 25 present.
  Fill(input_, Header(10) + "short");
  EXPECT_FALSE(header_.Decode(input_, output_, &needs_more, &raw));
  EXPECT_THAT(log_->text(), HasSubstr("MFO_BlockSizeHeader::Decode:  invalid data size in header! "
                                      "(288358.144179,30)"));
}

TEST(EncodeTest, FramesTheInputWhenTheOutputHasRoom) {
  // Encode never logs, so a null log will do.
  MFO_BlockSizeHeader header(nullptr);
  MediaBuffer input(16);
  Fill(input, "0123456789");
  MediaBuffer too_small(27);  // capacity 29
  EXPECT_FALSE(header.Encode(input, too_small));
  EXPECT_EQ(too_small.length, 0u);
  MediaBuffer output(28);  // capacity 30
  // The output starts zeroed, so it is filled with another value to show that Encode writes the
  // four zero bytes itself.
  memset(output.data.get(), 0xEE, output.capacity);
  ASSERT_TRUE(header.Encode(input, output));
  EXPECT_EQ(Contents(output), Header(10) + "0123456789");
  EXPECT_EQ(Contents(input), "0123456789");
}

TEST(MediaFormatPipelineTest, ParsesIntoItsOutputBuffer) {
  MediaFormatPipeline pipeline(131072, nullptr);
  ASSERT_TRUE(pipeline.IsAllocated());
  EXPECT_EQ(pipeline.GetOutputBuffer().capacity, 144179u);
  MediaBuffer input(262144);
  // 1020 and 520 bytes. The second parse finds its block at the start because the first moved the
  // rest there, and it replaces the output's contents.
  Fill(input, Block(std::string(1000, 'a')) + Block(std::string(500, 'b')));
  ASSERT_TRUE(pipeline.ParseMedia(input));
  EXPECT_EQ(pipeline.GetOutputBuffer().length, 1020u);
  ASSERT_TRUE(pipeline.ParseMedia(input));
  EXPECT_EQ(pipeline.GetOutputBuffer().length, 520u);
  EXPECT_EQ(input.length, 0u);
}

}  // namespace
