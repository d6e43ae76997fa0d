// The text of a DownloadPiece answer, and the largest piece such an answer
// carries within one message of the bus.
#ifndef FILEHOST_PIECE_ANSWER_H_
#define FILEHOST_PIECE_ANSWER_H_

#include <cstdint>
#include <string>
#include <string_view>

std::string PieceAnswerText(uint32_t status, std::string_view fid, int64_t index, std::string_view device_id);

// The largest piece an UploadPiece stores: one that a DownloadPiece answer
// can carry within `max_answer_bytes` behind the longest text it can have,
// echoing the longest device id a request may carry and a version id as long
// as a file name may be.
uint64_t LargestPieceBytes(uint64_t max_answer_bytes);

#endif  // FILEHOST_PIECE_ANSWER_H_
