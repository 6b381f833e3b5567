#!/usr/bin/env bash
# Writes a table from the performance suite into docs/performance.md, between
# its bench-table markers, with the date and the machine it was measured on.
# The page's explanation around the table is kept as it is.
#   bash tools/bench-readme.sh build-bench/bench-table.md
set -euo pipefail
cd "$(dirname "$0")/.."

table="${1:-build-bench/bench-table.md}"
[ -s "$table" ] || { echo "no table at $table: run tools/bench.sh first" >&2; exit 1; }

cpu=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')
cores=$(nproc)
date=$(date -u '+%Y-%m-%d %H:%M UTC')

python3 - "$table" "$date" "$cpu" "$cores" <<'PY'
import re, sys
table, date, cpu, cores = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
rows = open(table).read().strip()
page_name = "docs/performance.md"
readme = open(page_name).read()

begin, end = "<!-- bench-table-begin -->", "<!-- bench-table-end -->"
block = (f"{begin}\nMeasured {date} on {cpu}, {cores} cores (shared with other work, so single "
         f"figures are noisy; each ratio compares runs made side by side).\n\n{rows}\n{end}")

if begin in readme and end in readme:
    readme = re.sub(re.escape(begin) + ".*?" + re.escape(end), lambda m: block, readme, flags=re.S)
else:
    readme = readme.rstrip("\n") + "\n\n" + block + "\n"

open(page_name, "w").write(readme)
PY
echo "docs/performance.md: table of $date written"
