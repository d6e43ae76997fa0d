// DownloadPiece's answer text and the largest piece it carries.
#include "filehost/piece_answer.h"

#include <climits>
#include <cstdint>

#include "filehost/answer_text.h"
#include "filehost/file_host_request.h"
#include "filehost/payload_frame.h"

namespace {

// A piece's file name holds its version id: no longer than a file name.
constexpr size_t kLongestVersionIdBytes = NAME_MAX;

}  // namespace

std::string PieceAnswerText(uint32_t status, std::string_view fid, int64_t index, std::string_view device_id) {
  return AnswerText(status).AddText("fid", fid).AddNumber("index", index).AddText("deviceid", device_id).Finish();
}

uint64_t LargestPieceBytes(uint64_t max_answer_bytes) {
  // One code unit per byte: no UTF-8 text is longer in UTF-16 units.
  uint64_t longest_text = AnswerFrameBytes(PieceAnswerText(
      UINT32_MAX, std::string(kLongestVersionIdBytes, 'f'), INT64_MIN, std::string(kMaxDeviceIdBytes, 'd')));
  return max_answer_bytes > longest_text ? max_answer_bytes - longest_text : 0;
}
