#!/usr/bin/env bash
# The manual page lints clean under both formatters: any message fails.
# Usage: bash manpage.sh PAGE
set -euo pipefail
page=$1
status=0
for lint in "mandoc -Tlint" "groff -man -ww -z"; do
  if ! messages=$($lint "$page" 2>&1) || [ -n "$messages" ]; then
    echo "FAIL: $lint $page:"
    echo "$messages"
    status=1
  fi
done
# Every section a reader looks for is there.
for section in NAME SYNOPSIS DESCRIPTION OPTIONS "ATTRIBUTES ON LINUX" "EXIT STATUS" EXAMPLES \
               "SEE ALSO"; do
  grep -qx "\\.SH \"\\?$section\"\\?" "$page" || { echo "FAIL: $page: no $section"; status=1; }
done
[ "$status" -eq 0 ] && echo "$page: mandoc -Tlint and groff -man -ww -z report nothing"
exit "$status"
