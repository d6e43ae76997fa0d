// ListDirectory of a folder of 10,000 files, sorted by name as every listing is.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "testing/test_folder.h"

namespace {

void BM_ListDirectory10000(benchmark::State& state) {
  TestFolder folder;
  // Mixed case, shared prefixes and names past the short-string size, as piece
  // and version files have.
  for (int i = 0; i < 10000; ++i) {
    char name[64];
    snprintf(name, sizeof(name), "%s-%05d-Version.%04d.dat", i % 2 ? "Piece" : "piece",
             (i * 7919) % 10000, i % 37);
    if (!platform::File::Open(folder / name, platform::File::Mode::kCreateNew).ok()) {
      state.SkipWithError("cannot create the files");
      return;
    }
  }
  for (auto _ : state) {
    platform::Result<std::vector<platform::DirEntry>> entries =
        platform::ListDirectory(folder.path(), "*.*");
    benchmark::DoNotOptimize(entries.ok());
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_ListDirectory10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
