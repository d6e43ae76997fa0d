#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ (ASan and UBSan on)
# and runs each for SECONDS (default 60) from its seed corpus.
#   scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DZAV_FUZZ=ON \
  -DZAV_SANITIZE=address,undefined >&2
targets=(payload_frame_fuzz login_payload_fuzz)
cmake --build build-fuzz --target "${targets[@]}" >&2

export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
for target in "${targets[@]}"; do
  seeds="filehost/fuzz_corpus/${target%_fuzz}"
  # New inputs go to a scratch corpus; the seeds in the tree stay as they are.
  corpus="build-fuzz/corpus/${target%_fuzz}"
  mkdir -p "$corpus"
  echo "fuzzing $target for ${seconds}s" >&2
  "build-fuzz/filehost/$target" -max_total_time="$seconds" -max_len=4096 \
    -artifact_prefix="build-fuzz/$target-" "$corpus" "$seeds"
done
