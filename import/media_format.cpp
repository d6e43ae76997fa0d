// Parsing, encoding and decoding of framed blocks.
#include "import/media_format.h"

#include <cinttypes>
#include <cstring>

namespace {

constexpr char kBlockMagic[] = "{MFO_BSH:01}";
// Without the terminating zero of the string literal.
constexpr size_t kBlockMagicSize = 12;
constexpr size_t kBlockTestSize = 4;  // only "{MFO" tells a block from raw data
constexpr size_t kLengthOffset = 16;

uint32_t ReadLittleEndian32(const uint8_t* bytes) {
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
         uint32_t{bytes[3]} << 24;
}

void WriteLittleEndian32(uint8_t* bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

// 0 can stand for raw data because a real block, even with an empty payload, is at least 20 bytes
// long. The length test comes first, so the marker and length are read only from valid bytes.
uint64_t MFO_BlockSizeHeader::BlockLength(const MediaBuffer& input) {
  if (input.length < kBlockHeaderSize || memcmp(input.data.get(), kBlockMagic, kBlockTestSize) != 0)
    return 0;
  // 64-bit, so a length near 2^32 cannot wrap around to a small block.
  return uint64_t{ReadLittleEndian32(input.data.get() + kLengthOffset)} + kBlockHeaderSize;
}

// Needs count <= input.length, or the unsigned subtraction wraps. The two ranges can overlap,
// hence memmove. Offset follows the rest, so the next read appends behind it.
void MFO_BlockSizeHeader::Consume(MediaBuffer& input, uint32_t count) {
  uint32_t rest = input.length - count;
  memmove(input.data.get(), input.data.get() + count, rest);
  input.length = rest;
  input.offset = rest;
}

bool MFO_BlockSizeHeader::CheckBlock(const char* operation, const MediaBuffer& input,
                                     const MediaBuffer& output, uint64_t need) {
  // Compares with the capacity, not the nominal size, so a block may use the headroom. Passing
  // also bounds `need` by a 32-bit length, which makes the callers' narrowing casts lossless.
  if (need <= input.length && need <= output.capacity) return true;
  if (log_) {
    log_->Printf(LOG_ERROR, "MFO_BlockSizeHeader::%s:  invalid data size in header! (%d.%d,%" PRId64 ")",
                 operation, static_cast<int>(input.capacity), static_cast<int>(output.capacity),
                 static_cast<int64_t>(need));
  }
  return false;
}

// Raw pieces stop at the nominal size: 262144 raw bytes leave a 131072-byte output as two pieces.
// An empty input gives an empty output.
void MFO_BlockSizeHeader::MoveRaw(MediaBuffer& input, MediaBuffer& output) {
  uint32_t count = input.length < output.size ? input.length : output.size;
  if (count > 0) memcpy(output.data.get(), input.data.get(), count);
  output.length = count;
  Consume(input, count);
}

bool MFO_BlockSizeHeader::ParseMedia(MediaBuffer& input, MediaBuffer& output) {
  uint64_t need = BlockLength(input);
  if (need == 0) {
    MoveRaw(input, output);
    return true;
  }
  // Checked before either buffer is touched, so a refused block stays at the front of the input.
  if (!CheckBlock("ParseMedia", input, output, need)) return false;
  memcpy(output.data.get(), input.data.get(), need);
  output.length = static_cast<uint32_t>(need);
  Consume(input, static_cast<uint32_t>(need));
  return true;
}

bool MFO_BlockSizeHeader::Decode(MediaBuffer& input, MediaBuffer& output, bool* needs_more,
                                 bool* raw) {
  *needs_more = false;
  uint64_t need = BlockLength(input);
  if (need == 0) {
    MoveRaw(input, output);
    *raw = true;
    return true;
  }
  if (!CheckBlock("Decode", input, output, need)) return false;
  // Cannot go below zero, as a nonzero `need` includes the header. The check above still asks for
  // room for the header, though only the payload is copied.
  uint32_t payload = static_cast<uint32_t>(need - kBlockHeaderSize);
  memcpy(output.data.get(), input.data.get() + kBlockHeaderSize, payload);
  output.length = payload;
  Consume(input, static_cast<uint32_t>(need));
  return true;
}

// Unlike Decode, leaves its input as it was. Ten bytes need a capacity of 30.
bool MFO_BlockSizeHeader::Encode(const MediaBuffer& input, MediaBuffer& output) {
  uint64_t need = uint64_t{input.length} + kBlockHeaderSize;
  if (output.capacity < need) return false;
  uint8_t* out = output.data.get();
  memcpy(out, kBlockMagic, kBlockMagicSize);
  // The output may hold bytes of earlier use, so the gap is cleared explicitly.
  memset(out + kBlockMagicSize, 0, kLengthOffset - kBlockMagicSize);
  WriteLittleEndian32(out + kLengthOffset, input.length);
  if (input.length > 0) memcpy(out + kBlockHeaderSize, input.data.get(), input.length);
  output.length = static_cast<uint32_t>(need);
  return true;
}
