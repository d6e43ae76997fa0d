// The block-framed media format: MediaFormatObject and MFO_BlockSizeHeader.
//
// A framed block is the 12 ASCII bytes "{MFO_BSH:01}", four zero bytes, the
// payload length N (unsigned 32-bit, little-endian) and N payload bytes. Data
// that does not begin with "{MFO" (or is shorter than a header) is raw.
#ifndef IMPORT_MEDIA_FORMAT_H_
#define IMPORT_MEDIA_FORMAT_H_

#include <cstdint>
#include <memory>

#include "common/base_log.h"
#include "import/media_buffer.h"

inline constexpr uint32_t kBlockHeaderSize = 20;

class MediaFormatObject {
 public:
  virtual ~MediaFormatObject() = default;

  // Frames the input's valid bytes into the output.
  virtual bool Encode(const MediaBuffer& input, MediaBuffer& output) = 0;
  // Moves one unit from the front of the input to the output, without its framing.
  virtual bool Decode(MediaBuffer& input, MediaBuffer& output, bool* needs_more, bool* raw) = 0;
};

class MFO_BlockSizeHeader : public MediaFormatObject {
 public:
  explicit MFO_BlockSizeHeader(std::shared_ptr<CBaseLog> log) : log_(std::move(log)) {}

  // False (nothing written) when the output cannot hold N + 20 bytes.
  bool Encode(const MediaBuffer& input, MediaBuffer& output) override;
  // As ParseMedia, but the output receives the payload alone; *raw is set
  // for raw data and *needs_more is always false.
  bool Decode(MediaBuffer& input, MediaBuffer& output, bool* needs_more, bool* raw) override;

  // Moves one whole block, header included, or one raw piece of at most the
  // output's size from the front of the input to the output; the input keeps
  // the rest at its start with length and offset both set to it. False, and
  // neither buffer changed, when a header declares more bytes than the input
  // holds or the output can take.
  bool ParseMedia(MediaBuffer& input, MediaBuffer& output);

 private:
  // N + 20 of the header at the input's start, or 0 when the input is raw.
  static uint64_t BlockLength(const MediaBuffer& input);
  // Drops `count` bytes from the input's front, keeping the rest.
  static void Consume(MediaBuffer& input, uint32_t count);
  bool CheckBlock(const char* operation, const MediaBuffer& input, const MediaBuffer& output,
                  uint64_t need);
  static void MoveRaw(MediaBuffer& input, MediaBuffer& output);

  std::shared_ptr<CBaseLog> log_;
};

#endif  // IMPORT_MEDIA_FORMAT_H_
