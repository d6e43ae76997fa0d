#!/usr/bin/env bash
# Builds the whole tree, tests and benches included, with clang and its
# thread-safety analysis as errors, into build-thread-safety/ (nothing runs).
set -euo pipefail
cd "$(dirname "$0")/.."

CC=clang CXX=clang++ cmake -S . -B build-thread-safety -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DZAV_THREAD_SAFETY=ON >&2
cmake --build build-thread-safety >&2
