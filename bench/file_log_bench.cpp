// Lines per second through CFileLog::Printf in the system's setup (timestamps
// on, line counter off), to a file and to /dev/null.
#include <benchmark/benchmark.h>

#include <string>

#include "common/file_log.h"
#include "testing/test_folder.h"

namespace {

void PrintLines(benchmark::State& state, const std::string& path) {
  CFileLog log;
  if (!log.Create(path, 0, true, false, false, false, false)) {
    state.SkipWithError("cannot open the log");
    return;
  }
  log.size_cap = 20971520;
  int64_t line = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(log.Printf(LOG_INFO, "UploadPiece: user %s piece %lld written",
                                        "0f8fad5b-d9cb-469f-a165-70867728950e",
                                        static_cast<long long>(++line)));
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_PrintfToFile(benchmark::State& state) {
  TestFolder folder;
  PrintLines(state, folder / "Caldrin.log");
}
BENCHMARK(BM_PrintfToFile);

void BM_PrintfToDevNull(benchmark::State& state) { PrintLines(state, "/dev/null"); }
BENCHMARK(BM_PrintfToDevNull);

}  // namespace

BENCHMARK_MAIN();
