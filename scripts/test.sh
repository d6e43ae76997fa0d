#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine when needed, builds and runs the tests.
#   scripts/test.sh                          plain build, every test
#   scripts/test.sh --sanitize=address,undefined
#   scripts/test.sh --sanitize=thread        only the concurrency tests
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
folder=$(scripts/build.sh "$@")

export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export TSAN_OPTIONS="halt_on_error=1"
filter=()
[[ "$*" == *thread* ]] && filter=(-R 'Concurrent')
ctest --test-dir "$folder" --output-on-failure -j "$(nproc)" "${filter[@]}"
