// Decoding request frames and encoding answer frames.
#include "filehost/payload_frame.h"

#include <algorithm>
#include <new>
#include <optional>
#include <stdexcept>

#include "filehost/file_host_status.h"
#include "filehost/frame_text.h"
#include "platform/file_system.h"
#include "platform/text.h"

namespace {

constexpr uint8_t kMagic[4] = {'z', 'a', 'v', 'p'};

uint32_t ReadUint32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void WriteUint32(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
  p[2] = static_cast<uint8_t>(value >> 16);
  p[3] = static_cast<uint8_t>(value >> 24);
}

// Where the trailing block starts: 16 + n; the end of the frame when it ends
// right at its text; nullopt when it ends 1 to 3 bytes after its text.
std::optional<size_t> TrailingBlockOffset(std::span<const uint8_t> frame) {
  std::optional<FrameHeader> header = ReadFrameHeader(frame);
  if (!header) return std::nullopt;
  size_t text_end = kFrameHeaderSize + header->text_length;
  // A client with no block to send may end the request with its text.
  if (frame.size() == text_end) return text_end;
  size_t offset = text_end + kTrailingGapSize;
  if (offset > frame.size()) return std::nullopt;
  return offset;
}

}  // namespace

std::optional<FrameHeader> ReadFrameHeader(std::span<const uint8_t> frame) {
  if (frame.size() < kFrameHeaderSize) return std::nullopt;
  if (!std::equal(kMagic, kMagic + 4, frame.begin())) return std::nullopt;
  FrameHeader header{ReadUint32(&frame[4]), ReadUint32(&frame[8])};
  if (header.text_length > frame.size() - kFrameHeaderSize) return std::nullopt;
  return header;
}

std::optional<std::string> DecodePayload(std::span<const uint8_t> frame, std::string_view key) {
  std::optional<FrameHeader> header = ReadFrameHeader(frame);
  if (!header || header->status != 0 || key.empty()) return std::nullopt;
  std::span<const uint8_t> text = frame.subspan(kFrameHeaderSize, header->text_length);
  return ReadFrameText(text, text.size(), key);
}

std::optional<std::span<const uint8_t>> TrailingBytes(std::span<const uint8_t> frame) {
  std::optional<size_t> offset = TrailingBlockOffset(frame);
  if (!offset) return std::nullopt;
  return frame.subspan(*offset);
}

std::optional<TrailingText> DecodeTrailingBlock(std::span<const uint8_t> frame,
                                                std::string_view key) {
  std::optional<std::span<const uint8_t>> block = TrailingBytes(frame);
  if (!block) return std::nullopt;
  if (block->empty()) return TrailingText{};
  // The last 4 bytes of a block travel unscrambled.
  if (block->size() < kTrailingGapSize) return std::nullopt;
  std::optional<std::string> text = ReadFrameText(*block, block->size() - kTrailingGapSize, key);
  if (!text) return std::nullopt;
  return TrailingText{true, std::move(*text)};
}

namespace {

// The frame with room for `piece_size` bytes after the text; nullopt when it
// cannot be allocated or n does not fit the header.
// The piece's bytes are left unwritten.
std::optional<ByteArray> BuildFrame(std::string_view text, uint32_t status, std::string_view key,
                                    size_t piece_size) {
  std::u16string units = platform::Utf8ToUtf16(text);
  uint64_t text_length = 2 * static_cast<uint64_t>(units.size()) + 2;
  if (text_length > UINT32_MAX) return std::nullopt;
  ByteArray frame;
  try {
    frame.resize(kFrameHeaderSize + text_length + piece_size);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  } catch (const std::length_error&) {
    return std::nullopt;
  }
  std::copy(kMagic, kMagic + 4, frame.begin());
  WriteUint32(&frame[4], status);
  WriteUint32(&frame[8], static_cast<uint32_t>(text_length));
  uint8_t* out = &frame[kFrameHeaderSize];
  for (size_t i = 0; i < units.size(); ++i) {
    out[2 * i] = static_cast<uint8_t>(units[i]);
    out[2 * i + 1] = static_cast<uint8_t>(units[i] >> 8);
  }
  out[text_length - 2] = 0;  // the NUL code unit, scrambled with the rest
  out[text_length - 1] = 0;
  if (!key.empty()) {
    for (size_t i = 0; i < text_length; ++i) out[i] ^= static_cast<uint8_t>(key[i % key.size()]);
  }
  return frame;
}

}  // namespace

uint64_t AnswerFrameBytes(std::string_view text, uint64_t trailing) {
  return kFrameHeaderSize + 2 * static_cast<uint64_t>(platform::Utf16Length(text)) + 2 + trailing;
}

std::optional<ByteArray> EncodeResponse(std::string_view text, uint32_t status,
                                        std::string_view key) {
  return BuildFrame(text, status, key, 0);
}

PieceResponse EncodePieceResponse(std::string_view text, uint32_t status, std::string_view key,
                                  platform::File* piece, uint64_t piece_size) {
  uint64_t file_size = piece != nullptr ? piece_size : 0;
  // The piece's size travels as a 32-bit count.
  uint32_t size = static_cast<uint32_t>(file_size);
  PieceResponse response;
  response.frame = BuildFrame(text, status, key, size);
  if (!response.frame) return response;
  ByteArray& frame = *response.frame;
  uint8_t* piece_bytes = frame.data() + (frame.size() - size);
  bool complete = false;
  if (file_size != 0) {
    platform::Result<size_t> read = piece->Read(piece_bytes, size);
    if (read.ok()) {
      response.bytes_read = *read;
    } else {
      response.read_failure = read.status();
    }
    // A piece past 4 GiB does not fit the count: never answered as whole.
    complete = read.ok() && response.bytes_read == size && size == file_size;
  }
  if (!complete) {
    std::fill(piece_bytes + response.bytes_read, piece_bytes + size, 0);
    WriteUint32(&frame[4], kStatusPieceUnreadable);
  }
  return response;
}
