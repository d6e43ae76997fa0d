// Sha1Hasher against OpenSSL's SHA-1 over 256 MiB fed in 64 KiB pieces, the
// way an upload's finalize reads its pieces back, and the ratio of the two.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/sha1_compress.h"
#include "common/sha1_hasher.h"

namespace {

constexpr size_t kTotal = size_t{256} << 20;
constexpr size_t kPiece = size_t{64} << 10;

// One piece buffer, refilled from disk in the real path, so it stays in cache.
const std::vector<uint8_t>& Piece() {
  static const std::vector<uint8_t> piece = [] {
    std::mt19937 generator(7);
    std::vector<uint8_t> bytes(kPiece);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(generator());
    return bytes;
  }();
  return piece;
}

void BM_Sha1Hasher(benchmark::State& state) {
  const std::vector<uint8_t>& piece = Piece();
  char hex[Sha1Hasher::kHexDigestSize];
  for (auto _ : state) {
    Sha1Hasher hasher;
    for (size_t done = 0; done < kTotal; done += kPiece) {
      hasher.Update(piece.data(), static_cast<uint32_t>(piece.size()));
    }
    hasher.Final();
    hasher.GetHexDigest(hex);
    benchmark::DoNotOptimize(hex);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
  state.SetLabel(HasShaExtensions() ? "SHA extensions" : "portable");
}

void BM_OpenSslSha1(benchmark::State& state) {
  const std::vector<uint8_t>& piece = Piece();
  uint8_t digest[EVP_MAX_MD_SIZE];
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  for (auto _ : state) {
    EVP_DigestInit_ex(context, EVP_sha1(), nullptr);
    for (size_t done = 0; done < kTotal; done += kPiece) {
      EVP_DigestUpdate(context, piece.data(), piece.size());
    }
    unsigned int size = 0;
    EVP_DigestFinal_ex(context, digest, &size);
    benchmark::DoNotOptimize(digest);
  }
  EVP_MD_CTX_free(context);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}

// The fallback for processors without the SHA extensions, measured directly.
void BM_Sha1PortableCompression(benchmark::State& state) {
  const std::vector<uint8_t>& piece = Piece();
  uint32_t chaining[5] = {};
  uint32_t work[16];
  for (auto _ : state) {
    for (size_t done = 0; done < kTotal; done += kPiece) {
      Sha1CompressPortable(chaining, piece.data(), piece.size() / 64, work);
    }
    benchmark::DoNotOptimize(chaining);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}

BENCHMARK(BM_Sha1Hasher)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSslSha1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha1PortableCompression)->Unit(benchmark::kMillisecond);

// Keeps the times per iteration of each benchmark (one per repetition) so
// the ratio is taken between medians.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        times_[run.benchmark_name()].push_back(run.GetAdjustedRealTime());
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double MedianTimeOf(const std::string& name) {
    std::vector<double>& times = times_[name];
    if (times.empty()) return 0.0;
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
  }

 private:
  std::map<std::string, std::vector<double>> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.MedianTimeOf("BM_Sha1Hasher");
  const double openssl = reporter.MedianTimeOf("BM_OpenSslSha1");
  if (ours > 0 && openssl > 0) {
    std::printf("Sha1Hasher throughput / OpenSSL SHA-1 throughput: %.3f\n", openssl / ours);
  }
  benchmark::Shutdown();
  return 0;
}
