#!/usr/bin/env bash
# Checks that the C++ sources follow .clang-format: lists every file that clang-format
# would change and exits 1 if there is one, 0 otherwise.
#
#   scripts/check-format.sh [file...]     the given files, or every .cpp and .h under
#                                         src, tests, bench and fuzz
#
# Formatting differs between clang-format's major versions; the style is kept with
# version 14 (clang-format-14, or $CLANG_FORMAT). `clang-format-14 -i FILE` formats a file.
set -euo pipefail
cd "$(dirname "$0")/.."

tool=${CLANG_FORMAT:-}
if [[ -z $tool ]]; then
  for candidate in clang-format-14 clang-format; do
    if command -v "$candidate" >/dev/null; then
      tool=$candidate
      break
    fi
  done
fi
if [[ -z $tool ]]; then
  echo "clang-format not found: scripts/install-deps.sh test installs it" >&2
  exit 2
fi
if ! "$tool" --version | grep -q 'version 14\.'; then
  echo "note: $("$tool" --version | head -n 1); the style is kept with version 14" >&2
fi

if [[ $# -gt 0 ]]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files -- 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' \
    'bench/*.cpp' 'bench/*.h' 'fuzz/*.cpp' 'fuzz/*.h')
fi

differ=()
for file in "${files[@]}"; do
  [[ -f $file ]] || { echo "no such file: $file" >&2; exit 2; }
  if ! "$tool" --style=file --dry-run --Werror "$file" >/dev/null 2>&1; then
    differ+=("$file")
  fi
done

if [[ ${#differ[@]} -gt 0 ]]; then
  echo "not formatted as .clang-format says (${#differ[@]} of ${#files[@]} files):" >&2
  printf '  %s\n' "${differ[@]}" >&2
  exit 1
fi
echo "all ${#files[@]} files formatted as .clang-format says"
