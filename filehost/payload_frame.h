// The payload frame of file-host requests and answers: a 12-byte header, the
// scrambled UTF-16LE text and, in some requests, a trailing block.
#ifndef FILEHOST_PAYLOAD_FRAME_H_
#define FILEHOST_PAYLOAD_FRAME_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "platform/object_model/automation_types.h"

// Layout: "zavp", status (u32 LE), n (u32 LE), n bytes of text ending in a NUL
// code unit. A request may go on with a 4-byte gap the host never reads and
// then its trailing block. Keys are byte strings; scrambling XORs byte i of a
// region with key byte (i mod key length), each region starting at key byte 0.
inline constexpr size_t kFrameHeaderSize = 12;
inline constexpr size_t kTrailingGapSize = 4;

struct FrameHeader {
  uint32_t status = 0;
  uint32_t text_length = 0;  // n
};

// The header of a frame; nullopt when the frame is shorter than the header,
// lacks the magic, or when n runs past the end of the frame.
std::optional<FrameHeader> ReadFrameHeader(std::span<const uint8_t> frame);

// The request text as UTF-8, unscrambled with `key` up to its first NUL code
// unit. Nullopt for a bad frame: a bad header, a non-zero status, an empty key,
// no NUL code unit within the n bytes, or a lone surrogate. The frame itself is
// not changed.
std::optional<std::string> DecodePayload(std::span<const uint8_t> frame, std::string_view key);

// The raw bytes after the text and its gap (an UploadPiece's piece, maybe
// empty), without a copy; empty too for a frame that ends right at its text.
// Nullopt for a bad header or a frame that ends 1 to 3 bytes after its text.
std::optional<std::span<const uint8_t>> TrailingBytes(std::span<const uint8_t> frame);

// The second XML text of UploadFinalize and DownloadInitialize: all but its last
// 4 bytes are scrambled with the request's key.
struct TrailingText {
  bool present = false;  // false: the frame ends right at its text or its gap
  std::string text;      // UTF-8, up to the first NUL code unit
};
// Nullopt for a bad frame: a bad header, 1 to 3 bytes after the text, a block
// of 1 to 3 bytes, no NUL code unit in the block, or a lone surrogate.
std::optional<TrailingText> DecodeTrailingBlock(std::span<const uint8_t> frame,
                                                std::string_view key);

// A new answer frame: the header with `status`, then the UTF-8 `text` as
// UTF-16LE with its NUL, scrambled with `key` (an empty key leaves it clear).
// Nullopt when the frame cannot be allocated.
std::optional<ByteArray> EncodeResponse(std::string_view text, uint32_t status,
                                        std::string_view key);

// The bytes of EncodeResponse's frame for `text` followed by `trailing` bytes.
uint64_t AnswerFrameBytes(std::string_view text, uint64_t trailing = 0);

// A DownloadPiece answer: EncodeResponse's frame followed directly by the
// bytes of the open piece file of `piece_size` bytes, read in one read into the
// answer. The header says 110 in place of `status` when the file is missing
// (null), empty, unreadable or short; the text keeps `status`, and the unread
// part is zero.
struct PieceResponse {
  std::optional<ByteArray> frame;
  uint64_t bytes_read = 0;
  platform::Status read_failure;  // why the piece could not be read
};
PieceResponse EncodePieceResponse(std::string_view text, uint32_t status, std::string_view key,
                                  platform::File* piece, uint64_t piece_size);

#endif  // FILEHOST_PAYLOAD_FRAME_H_
