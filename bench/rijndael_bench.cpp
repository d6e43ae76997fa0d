// Rijndael with 32-byte key and block, CBC decryption of 64 KiB: one object
// keyed per message, as the protocol's callers do.
#include <benchmark/benchmark.h>

#include <vector>

#include "common/rijndael_cipher.h"

namespace {

void BM_Rijndael256CbcDecrypt64KiB(benchmark::State& state) {
  const std::vector<uint8_t> key(32, 0x5A);
  const std::vector<uint8_t> chain(32, 0xA5);
  std::vector<uint8_t> in(64 * 1024, 0x3C);
  std::vector<uint8_t> out(in.size());
  const int32_t size = static_cast<int32_t>(in.size());
  for (auto _ : state) {
    RijndaelCipher cipher;
    cipher.MakeKey(key.data(), chain.data(), 32, 32);
    cipher.Decrypt(in.data(), out.data(), size, RijndaelMode::kCbc);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

BENCHMARK(BM_Rijndael256CbcDecrypt64KiB)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
