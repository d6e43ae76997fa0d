// Frames with a 1 MiB piece against a bare 1 MiB memcpy: decoding an
// UploadPiece request (the piece is viewed, never copied) and encoding a
// DownloadPiece answer (the piece is read once, straight into the answer).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "filehost/payload_frame.h"
#include "platform/file_system.h"
#include "testing/bench_support.h"
#include "testing/test_folder.h"

namespace {

// Serves both as the buffer size and as the amount credited per pass, 1,048,576 bytes, so the
// rates of the benchmarks can be compared directly.
constexpr size_t kPieceSize = 1 << 20;
// Encodes the request frame and decodes it again, so both uses must keep the same value; it also
// equals the sid inside kRequest.
constexpr std::string_view kKey = "0f8c2a5e-3b1d-4c7a-9e6f-1a2b3c4d5e6f";
constexpr std::string_view kRequest =
    "<?xml version=\"1.0\" encoding=\"utf-16\"?><payload><version>1</version><host>h</host>"
    "<user>alice</user><sid>0f8c2a5e-3b1d-4c7a-9e6f-1a2b3c4d5e6f</sid><deviceid>d</deviceid>"
    "<file>\\docs\\report.txt</file><index>3</index></payload>";
constexpr std::string_view kAnswer =
    "<?xml version=\"1.0\" encoding=\"utf-16\"?>\r\n<payload>\r\n  <version>1</version>\r\n"
    "  <status>0</status>\r\n  <deviceid>d</deviceid>\r\n</payload>";

// Builds an upload frame for the decoding benchmarks: the encoded XML first, then a gap of
// kTrailingGapSize bytes, then the 1 MiB piece.
std::vector<uint8_t> UploadPieceRequest() {
  // An answer frame has the request's layout; its status is 0 here.
  std::optional<ByteArray> answer = EncodeResponse(kRequest, 0, kKey);
  std::vector<uint8_t> frame(answer->begin(), answer->end());
  // One resize appends gap and piece together, all bytes 0x5A. The gap comes on top of kPieceSize,
  // so a full 1 MiB still follows it.
  frame.resize(frame.size() + kTrailingGapSize + kPieceSize, 0x5A);
  return frame;
}

void BM_Memcpy1MiB(benchmark::State& state) {
  // Both buffers are allocated before the loop, so only the copy is timed.
  std::vector<uint8_t> from(kPieceSize, 0x5A), to(kPieceSize);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), kPieceSize);
    benchmark::DoNotOptimize(to.data());
    // Makes the compiler treat the copied bytes as read; otherwise it could drop a copy whose
    // result nobody uses.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPieceSize));
}

// What any new 1 MiB answer costs: a fresh zeroed array, then the copy.
void BM_NewArrayAndMemcpy1MiB(benchmark::State& state) {
  std::vector<uint8_t> from(kPieceSize, 0x5A);
  for (auto _ : state) {
    // Declared inside the loop, so allocating, zeroing and freeing the 1 MiB count towards each
    // pass.
    std::vector<uint8_t> to(kPieceSize);
    std::memcpy(to.data(), from.data(), kPieceSize);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPieceSize));
}

void BM_DecodeUploadPiece1MiB(benchmark::State& state) {
  std::vector<uint8_t> frame = UploadPieceRequest();
  for (auto _ : state) {
    std::optional<std::string> text = DecodePayload(frame, kKey);
    // The span does not own its bytes, so frame has to outlive it; the one frame built before the
    // loop serves each pass.
    std::optional<std::span<const uint8_t>> piece = TrailingBytes(frame);
    benchmark::DoNotOptimize(text);
    benchmark::DoNotOptimize(piece);
  }
  // Credits the whole piece although it is only viewed, so this is a rate of pieces handled, not
  // of bytes moved.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPieceSize));
}

void BM_EncodeDownloadPiece1MiB(benchmark::State& state) {
  TestFolder folder;
  std::string path = folder / "piece";
  MustSucceed(platform::ReplaceFileAtomically(path, std::string(kPieceSize, 'Z')));
  for (auto _ : state) {
    // Opening and closing the file belong to the timed pass; writing it was done once, before the
    // loop.
    platform::Result<platform::File> piece = platform::File::Open(path, platform::File::Mode::kRead);
    // After a failed open the encoder gets a null file, as an empty result must not be
    // dereferenced.
    PieceResponse answer = EncodePieceResponse(kAnswer, 0, kKey, piece.ok() ? &*piece : nullptr,
                                               kPieceSize);
    benchmark::DoNotOptimize(answer.frame);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPieceSize));
}

void BM_DecodeAndEncode1MiB(benchmark::State& state) {
  TestFolder folder;
  std::string path = folder / "piece";
  MustSucceed(platform::ReplaceFileAtomically(path, std::string(kPieceSize, 'Z')));
  std::vector<uint8_t> frame = UploadPieceRequest();
  for (auto _ : state) {
    std::optional<std::string> text = DecodePayload(frame, kKey);
    std::optional<std::span<const uint8_t>> piece = TrailingBytes(frame);
    platform::Result<platform::File> piece_file =
        platform::File::Open(path, platform::File::Mode::kRead);
    PieceResponse answer = EncodePieceResponse(
        kAnswer, 0, kKey, piece_file.ok() ? &*piece_file : nullptr, kPieceSize);
    benchmark::DoNotOptimize(text);
    benchmark::DoNotOptimize(piece);
    benchmark::DoNotOptimize(answer.frame);
  }
  // A pass takes in one piece and answers with another, yet is credited with 1 MiB, not 2.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPieceSize));
}

BENCHMARK(BM_Memcpy1MiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NewArrayAndMemcpy1MiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeUploadPiece1MiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EncodeDownloadPiece1MiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeAndEncode1MiB)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
