#!/bin/sh
# Lists every exported declaration of the core's public headers that has no comment over it.
# A declaration counts as commented when its previous non-blank line is a comment line
# ("//", the end of a block comment, or a " * " continuation). Exits 1 when any is missing.
set -eu

include_dir="${1:-$(dirname "$0")/../core/include}"

awk '
    FNR == 1 { previous = "" }
    /^[[:space:]]*OVRA_API[[:space:]]/ {
        if (previous !~ /^[[:space:]]*\/\// && previous !~ /\*\/[[:space:]]*$/ && previous !~ /^[[:space:]]*\* /) {
            printf "%s:%d: %s\n", FILENAME, FNR, $0
            missing++
        }
    }
    /[^[:space:]]/ { previous = $0 }
    END {
        if (missing) {
            printf "%d exported declaration(s) without a comment\n", missing > "/dev/stderr"
            exit 1
        }
    }
' "$include_dir"/*.h
