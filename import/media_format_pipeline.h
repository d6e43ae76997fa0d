// MediaFormatPipeline: the block parser with the output buffer it parses into.
#ifndef IMPORT_MEDIA_FORMAT_PIPELINE_H_
#define IMPORT_MEDIA_FORMAT_PIPELINE_H_

#include <cstdint>
#include <memory>

#include "common/base_log.h"
#include "import/media_buffer.h"
#include "import/media_format.h"

class MediaFormatPipeline {
 public:
  // The output buffer gets `buffer_size`; check IsAllocated before use.
  MediaFormatPipeline(uint32_t buffer_size, std::shared_ptr<CBaseLog> log)
      : header_(std::move(log)), output_(buffer_size) {}

  bool IsAllocated() const { return output_.data != nullptr; }
  MediaBuffer& GetOutputBuffer() { return output_; }
  // Moves one block or raw piece from `input` into the output buffer.
  bool ParseMedia(MediaBuffer& input) { return header_.ParseMedia(input, output_); }

 private:
  MFO_BlockSizeHeader header_;
  MediaBuffer output_;
};

#endif  // IMPORT_MEDIA_FORMAT_PIPELINE_H_
