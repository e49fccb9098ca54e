#!/usr/bin/env bash
# Fails when an include arrow runs against the layers CONTRIBUTING.md describes. Program code is every
# tracked C/C++ file outside tests/, bench/, fuzz/ and testing/; those stand on top of what they test
# and are left out.
#
# Two tables. LAYERS says which top-level folders each folder's program code may include besides its
# own. KNOWN lists the arrows the tree still has and means to remove: each with the number of include
# lines it has today, which may shrink but never grow. An arrow found in neither table fails the check.
set -euo pipefail
cd "$(dirname "$0")/.."

# folder | folders its program code may include (the core only through core/include/)
LAYERS='
common    |
core      |
platform  | common core
cache     | common platform
local     | common platform cache
cloud     | common platform cache
subtitles | common platform cache cloud local
library   | common platform cache cloud local
music     | common platform cache cloud local
host      | common platform core cache cloud local
web       | common platform
app       | common platform core cache cloud local subtitles library music host web
'

# arrow (from -> included path prefix) | include lines today | why it is still there
KNOWN='
'

# Every quoted include naming a folder, as "file<TAB>included path".
arrows=$(git ls-files -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' |
  grep -vE '(^|/)(tests|bench)/|^fuzz/|^testing/' |
  xargs grep -HE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[a-z_]+/' |
  sed -E 's/^([^:]+):[^"]*"([^"]+)".*/\1\t\2/')

awk -F'\t' -v layers="$LAYERS" -v known="$KNOWN" '
  function trim(s) { gsub(/^[ ]+|[ ]+$/, "", s); return s }
  BEGIN {
    n = split(layers, rows, "\n")
    for (i = 1; i <= n; i++) {
      if (split(rows[i], c, "|") < 2) continue
      f = trim(c[1]); folder[f] = 1
      m = split(trim(c[2]), deps, " ")
      for (j = 1; j <= m; j++) may[f, deps[j]] = 1
    }
    n = split(known, rows, "\n")
    for (i = 1; i <= n; i++) {
      if (split(rows[i], c, "|") < 2) continue
      k++; arrow[k] = trim(c[1]); limit[k] = trim(c[2]) + 0; count[k] = 0
      split(arrow[k], a, " -> "); known_from[k] = a[1]; known_prefix[k] = a[2]
    }
  }
  {
    file = $1; included = $2; lines++
    split(file, p, "/"); from = p[1]
    split(included, q, "/"); to = q[1]
    if (from == to || !(from in folder) || !(to in folder)) next
    if ((from, to) in may && (to != "core" || index(included, "core/include/") == 1)) next
    for (i = 1; i <= k; i++)
      if (from == known_from[i] && index(included, known_prefix[i]) == 1) { count[i]++; next }
    why = (from, to) in may ? "outside core/ the core is reached only through core/include/" : from " may not include " to
    printf "check-layers: %s includes \"%s\": %s\n", file, included, why > "/dev/stderr"
    failed = 1
  }
  END {
    for (i = 1; i <= k; i++) {
      if (count[i] > limit[i]) {
        printf "check-layers: %s has %d include lines, more than the %d it is held to\n", arrow[i], count[i], limit[i] > "/dev/stderr"
        failed = 1
      } else if (count[i] < limit[i]) {
        printf "check-layers: %s is down to %d include lines; lower its count in scripts/check-layers.sh\n", arrow[i], count[i]
      }
    }
    if (failed) {
      print "check-layers: the include arrows above run against the layers (CONTRIBUTING.md, Layers)" > "/dev/stderr"
      exit 1
    }
    printf "check-layers: %d include lines within the layers\n", lines
  }
' <<<"$arrows"
