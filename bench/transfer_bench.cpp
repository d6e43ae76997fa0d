// Uploads and downloads through CFileHost against the raw work on the same
// file system, side by side in one run:
//   - a 1 GiB file in 1 MiB pieces (UploadPiece each, then UploadFinalize)
//     against dd writing the same bytes and sha1sum reading them back, and
//     against dd with conv=fdatasync, since a finalize answered 0 means the
//     version is on stable storage;
//   - the same file downloaded piece by piece against cat of the pieces;
//   - 64 threads uploading 64 different 16 MiB files at once.
// Usage: transfer_bench [folder on the file system to measure]; default /tmp.
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "filehost/piece_scan.h"
#include "filehost/stored_file_layout.h"
#include "platform/file_system.h"
#include "testing/transfer_client.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace testing_frames;

constexpr size_t kPiece = size_t{1} << 20;
constexpr int kPieces = 1024;
constexpr int kThreads = 64;
constexpr int kThreadPieces = 16;
constexpr int kDownloadRounds = 9;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

double MiBps(double bytes, double seconds) { return bytes / (1 << 20) / seconds; }

double TimedShell(const std::string& command) {
  auto start = Clock::now();
  if (system(command.c_str()) != 0) fprintf(stderr, "failed: %s\n", command.c_str());
  return Seconds(start);
}

// Turns `piece` into piece `index` of a file: random bytes with the index
// stamped in front.
void StampPiece(std::vector<uint8_t>* piece, int index) {
  for (int i = 0; i < 4; ++i) (*piece)[i] = static_cast<uint8_t>(index >> (8 * i));
}

std::string UploadXml(CUser* user, const std::string& file, const std::string& fid,
                      const std::string& elements) {
  return TransferClient(nullptr, user).Xml("<file>" + file + "</file><fid>" + fid + "</fid>" +
                                           elements);
}

// Uploads `pieces` pieces of `base` as `file`; the seconds spent inside the
// host (building the client's frames is not counted) and the finalize's share.
struct UploadTiming {
  double seconds = 0;
  double finalize_seconds = 0;
  std::string fid;
  bool ok = true;
};

// Like dd, the client reuses its buffers: on this machine writing from
// freshly mapped pages costs several times the write itself, and a 1 MiB
// buffer freed by glibc goes back to the system.
UploadTiming UploadFile(CFileHost* host, CUser* user, const std::string& file,
                        std::vector<uint8_t> piece, int pieces) {
  UploadTiming timing;
  const std::string id = FieldOf(user, &CUser::Id);
  const std::string key = FieldOf(user, &CUser::SessionKey);
  ByteArray response;
  std::vector<uint8_t> frame;
  for (int index = 0; index < pieces; ++index) {
    StampPiece(&piece, index);
    BuildRequestFrame(&frame,
                      UploadXml(user, file, timing.fid, "<index>" + std::to_string(index) + "</index>"),
                      key, piece, true);
    auto start = Clock::now();
    host->UploadPiece(id, 1, frame, &response);
    timing.seconds += Seconds(start);
    Answer answer = ReadAnswer(response, key);
    timing.ok = timing.ok && answer["status"] == "0";
    timing.fid = answer["fid"];
  }
  frame = RequestFrame(
      UploadXml(user, file, timing.fid,
                "<fsize>" + std::to_string(uint64_t{kPiece} * pieces) + "</fsize><totalpieces>" +
                    std::to_string(pieces) + "</totalpieces>"),
      key, {}, true);
  auto start = Clock::now();
  host->UploadFinalize(id, 1, frame, &response);
  timing.finalize_seconds = Seconds(start);
  timing.seconds += timing.finalize_seconds;
  timing.ok = timing.ok && ReadAnswer(response, key)["status"] == "0";
  return timing;
}

double DownloadFile(CFileHost* host, CUser* user, const std::string& file, const std::string& fid,
                    int pieces, bool* ok) {
  const std::string id = FieldOf(user, &CUser::Id);
  const std::string key = FieldOf(user, &CUser::SessionKey);
  ByteArray response;
  double seconds = 0;
  for (int index = 0; index < pieces; ++index) {
    std::vector<uint8_t> frame = RequestFrame(
        UploadXml(user, file, fid, "<index>" + std::to_string(index) + "</index>"), key);
    auto start = Clock::now();
    host->DownloadPiece(id, 1, frame, &response);
    seconds += Seconds(start);
    *ok = *ok && response.size() > kPiece && response[4] == 0;
  }
  return seconds;
}

// Reads every piece whole into one reused buffer.
double ReadPieces(const std::string& folder, const std::string& fid) {
  std::vector<uint8_t> buffer(kPiece);
  auto start = Clock::now();
  for (int index = 0; index < kPieces; ++index) {
    platform::Result<platform::File> piece =
        platform::File::Open(folder + PieceFileName(fid, index), platform::File::Mode::kRead);
    platform::Result<size_t> read =
        piece.ok() ? piece->Read(buffer.data(), buffer.size()) : piece.status();
    if (!read.ok() || *read != kPiece) {
      fprintf(stderr, "cannot read piece %d\n", index);
    }
  }
  return Seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
  std::string parent = argc > 1 ? argv[1] : "/tmp";
  std::string work = parent + "/zav-transfer-bench-" + std::to_string(getpid()) + "/";
  std::filesystem::create_directories(work + "data");
  CZAVMaster* master = TransferMaster(work + "data/");
  platform::ComPtr<CUser> user =
      AddSessionUser(master, "5e6f7a8b-0000-4000-8000-0000000be9c1", "bench", UT_Archive, "",
                     work + "storage", "d1e2f3a4-1111-4111-8111-111111111111");
  CFileHost host(master);

  std::vector<uint8_t> base(kPiece);
  std::mt19937 generator(11);
  for (uint8_t& b : base) b = static_cast<uint8_t>(generator());
  const double total = double(kPiece) * kPieces;

  // The same bytes as one source file for dd.
  {
    FILE* source = fopen((work + "source.bin").c_str(), "wb");
    std::vector<uint8_t> piece = base;
    for (int index = 0; index < kPieces; ++index) {
      StampPiece(&piece, index);
      fwrite(piece.data(), 1, piece.size(), source);
    }
    fclose(source);
  }
  std::string dd = "dd if=" + work + "source.bin of=" + work + "dd.bin bs=1M status=none";
  std::string sha1 = "sha1sum " + work + "dd.bin > /dev/null";
  system("sync");
  double dd_plain = TimedShell(dd) + TimedShell(sha1);
  system("sync");
  double dd_synced = TimedShell(dd + " conv=fdatasync") + TimedShell(sha1);
  system("sync");

  UploadTiming upload = UploadFile(&host, user.get(), "big.bin", base, kPieces);
  // The finalize's read-back without syncing, from the page cache: the rest
  // of the finalize is what durability costs.
  const std::string id = FieldOf(user, &CUser::Id);
  std::string folder = work + "storage/" + id + "/big.bin/";
  platform::Result<platform::ConfinedRoot> root =
      platform::ConfinedRoot::Open(work + "storage/" + id);
  auto scan_start = Clock::now();
  PieceScan scan;
  if (root.ok()) ScanPieceSet(*root, "big.bin/", upload.fid, PieceDigest::kCompute, &scan);
  double read_back = Seconds(scan_start);

  printf("Upload of 1 GiB in 1 MiB pieces (%s)\n", upload.ok ? "all answered 0" : "FAILURES");
  printf("  host:                        %7.3f s  %7.1f MiB/s (finalize %.3f s)\n", upload.seconds,
         MiBps(total, upload.seconds), upload.finalize_seconds);
  printf("  dd + sha1sum:                %7.3f s  %7.1f MiB/s  ratio %.2f (target >= 0.70)\n",
         dd_plain, MiBps(total, dd_plain), dd_plain / upload.seconds);
  printf("  dd conv=fdatasync + sha1sum: %7.3f s  %7.1f MiB/s  ratio %.2f\n", dd_synced,
         MiBps(total, dd_synced), dd_synced / upload.seconds);
  printf("  durability: finalize %.3f s against %.3f s for the same read-back unsynced\n",
         upload.finalize_seconds, read_back);

  // Downloads from the page cache, the best run counting: cat and reads twice,
  // the host, whose download is short, in several rounds.
  // cat maps and unmaps a buffer per file, which is slow on this machine, so
  // plain reads of the pieces into one buffer are measured as well.
  std::string cat = "cat " + folder + "*.dat > /dev/null";
  bool download_ok = true;
  double cat_seconds = std::min(TimedShell(cat), TimedShell(cat));
  double read_seconds = std::min(ReadPieces(folder, upload.fid), ReadPieces(folder, upload.fid));
  std::vector<double> downloads;
  for (int round = 0; round < kDownloadRounds; ++round) {
    downloads.push_back(
        DownloadFile(&host, user.get(), "big.bin", upload.fid, kPieces, &download_ok));
  }
  std::sort(downloads.begin(), downloads.end());
  double download = downloads.front();
  printf("Download of 1 GiB piece by piece (%s)\n", download_ok ? "all served" : "FAILURES");
  printf("  host: %7.3f s  %7.1f MiB/s (median of %d rounds %.3f s)\n", download,
         MiBps(total, download), kDownloadRounds, downloads[downloads.size() / 2]);
  printf("  cat:  %7.3f s  %7.1f MiB/s  ratio %.2f (target >= 0.80)\n", cat_seconds,
         MiBps(total, cat_seconds), cat_seconds / download);
  printf("  read: %7.3f s  %7.1f MiB/s  ratio %.2f\n", read_seconds, MiBps(total, read_seconds),
         read_seconds / download);

  // 64 clients at once, each its own file.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  auto start = Clock::now();
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      UploadTiming timing =
          UploadFile(&host, user.get(), "thread" + std::to_string(t) + ".bin", base, kThreadPieces);
      if (!timing.ok) ++failures;
    });
  }
  for (auto& thread : threads) thread.join();
  double wall = Seconds(start);
  printf("%d threads x %d MiB uploads: %.3f s, %.1f MiB/s aggregate, %d failed\n", kThreads,
         kThreadPieces, wall, MiBps(double(kPiece) * kThreadPieces * kThreads, wall),
         failures.load());

  std::filesystem::remove_all(work);
  return upload.ok && download_ok && failures == 0 ? 0 : 1;
}
