#!/usr/bin/env bash
# Source hygiene: no trailing blanks, no CR in sources, a final newline,
# and C++ sources as .clang-format lays them out.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/ensure-packages.sh clang-format
status=0
while IFS= read -r -d '' f; do
  if grep -nI '[[:blank:]]$' "$f" >/dev/null; then
    echo "trailing blanks: $f"; grep -nI '[[:blank:]]$' "$f" | head -3; status=1
  fi
  if grep -qI $'\r' "$f"; then echo "CR in source: $f"; status=1; fi
  if [ -s "$f" ] && [ -n "$(tail -c1 "$f")" ]; then echo "no final newline: $f"; status=1; fi
done < <(git ls-files -z -- '*.cpp' '*.h' '*.cmake' 'CMakeLists.txt' '*.sh' '*.md')
if ! git ls-files -z -- '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror; then
  echo "C++ sources differ from .clang-format's layout (clang-format -i fixes them)"
  status=1
fi
exit $status
