#!/usr/bin/env bash
# Fails when a source file includes a folder above its own layer:
#   platform < common < interfaces < host < filehost < import < service,
# with testing/ and bench/ above all of them. Tests (*_test.cpp) and fuzz
# targets (*_fuzz.cpp) may also include testing/.
set -euo pipefail
cd "$(dirname "$0")/.."

# The source folders themselves, not git's index: CI may run on a copy.
find platform common interfaces host filehost import service testing bench \
    -type f \( -name '*.h' -o -name '*.cpp' \) -print0 |
  xargs -0 grep -Hn '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' |
  awk '
    BEGIN {
      n = split("platform common interfaces host filehost import service testing bench", names, " ")
      for (i = 1; i <= n; i++) rank[names[i]] = i
    }
    {
      split($0, parts, ":"); file = parts[1]; line = parts[2]
      match($0, /"[^"]*"/); included = substr($0, RSTART + 1, RLENGTH - 2)
      split(file, f, "/"); split(included, g, "/")
      if (!(f[1] in rank) || !(g[1] in rank)) next
      limit = rank[f[1]]
      if (file ~ /_(test|fuzz)\.cpp$/ && limit < rank["testing"]) limit = rank["testing"]
      if (rank[g[1]] > limit) {
        printf "%s:%s: includes %s, a layer above %s\n", file, line, included, f[1] > "/dev/stderr"
        bad = 1
      }
    }
    END { exit bad }'
