#!/usr/bin/env bash
# Fails when a tracked C/C++ file is not laid out as clang-format lays it out (.clang-format at the
# root, core/.clang-format for the player core). The page and third-party code are not ours to lay out.
set -euo pipefail
cd "$(dirname "$0")/.."

files=()
while IFS= read -r -d '' f; do files+=("$f"); done < <(
  git ls-files -z -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' \
    ':(exclude)web/page/**' ':(exclude)**/third_party/**' ':(exclude)**/third-party/**')

if ! clang-format --dry-run -Werror "${files[@]}"; then
  echo "check-format: the files above differ from their clang-format layout; run clang-format -i on them" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files laid out"
