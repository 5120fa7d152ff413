#!/usr/bin/env bash
# Lists every tracked C/C++ source that clang-format would change, and fails if there is one.
#   check_format.sh CLANG_FORMAT SOURCE_ROOT
set -euo pipefail
clang_format=$1 root=$2
cd "$root"
mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h')
[ ${#files[@]} -gt 0 ] || { echo "FAIL: no sources found under $root"; exit 1; }
unformatted=()
for file in "${files[@]}"; do
  "$clang_format" --dry-run -Werror "$file" >/dev/null 2>&1 || unformatted+=("$file")
done
if [ ${#unformatted[@]} -gt 0 ]; then
  printf 'FAIL: not in the house style (./dev format fixes it): %s\n' "${unformatted[@]}"
  exit 1
fi
echo "ok: ${#files[@]} sources follow .clang-format"
