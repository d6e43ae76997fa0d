#!/usr/bin/env bash
# Runs clang's thread-safety analysis over the sources that hold the shared
# state's locks (a check of the annotations, not a build; needs clang++ and a
# configured build/ for the generated headers). Not part of CI.
set -euo pipefail
cd "$(dirname "$0")/.."

[[ -d build/interfaces ]] || scripts/build.sh >/dev/null
status=0
for file in $(git ls-files 'common/*.cpp' 'host/*.cpp' 'filehost/*.cpp' 'import/*.cpp' 'service/*.cpp' |
              grep -v -e '_test\.cpp$' -e '_fuzz\.cpp$'); do
  clang++ -std=c++20 -fsyntax-only -Wthread-safety -Werror=thread-safety -Wno-unused-result \
    -I. -Ibuild -isystem /usr/include/uuid -isystem /usr/include/blkid -isystem /usr/include/libxml2 \
    "$file" || status=1
done
exit $status
