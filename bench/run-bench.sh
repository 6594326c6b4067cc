#!/usr/bin/env bash
# Measures the reader against libhivex and the file read, and prints the
# results as a Markdown table. Rerun it as it is:
#
#   bench/run-bench.sh
#
# It builds the benchmark programs (Release) into build-bench/, writes the
# large generated hive and its deleted variant into build-bench/bench-data/
# (never into the source tree), and measures each of them and the largest
# hive of the shared test set, where that folder exists.
#
# Settings, all optional, from the environment:
#   BUILD_DIR     build folder (default: <repo>/build-bench)
#   HIVES_DIR     shared test hives (default: <repo>/../shared/hives)
#   RUNS          runs per measurement, the best one counts (default: 5)
#   DELETED_SHARE percent of keys freed in the deleted variant (default: 10)
#
# The environment reaches every program measured, so for instance
# GLIBC_TUNABLES=glibc.malloc.hugetlb=1 shows what is left of the times
# when the heap is backed by huge pages, on machines where first touches of
# memory are costly.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build-bench}"
HIVES_DIR="${HIVES_DIR:-$ROOT/../shared/hives}"
RUNS="${RUNS:-5}"
DELETED_SHARE="${DELETED_SHARE:-10}"
DATA_DIR="$BUILD_DIR/bench-data"

generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
cmake -S "$ROOT" -B "$BUILD_DIR" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD_DIR" -j3 --target hivegen hivebench >/dev/null
have_hivex=0
if cmake --build "$BUILD_DIR" -j3 --target hivexwalk >/dev/null 2>&1; then
  have_hivex=1
else
  echo "note: hivexwalk not built (libhivex-dev and pkg-config needed); no libhivex column" >&2
fi
BENCH="$BUILD_DIR/bench"

mkdir -p "$DATA_DIR"
large="$DATA_DIR/large.hive"
deleted="$DATA_DIR/large-deleted.hive"
if [[ ! -s $large || $BENCH/hivegen -nt $large ]]; then
  echo "generating $large" >&2
  "$BENCH/hivegen" "$large" >"$DATA_DIR/large.txt"
fi
if [[ ! -s $deleted || $BENCH/hivegen -nt $deleted ]]; then
  echo "generating $deleted ($DELETED_SHARE% of keys freed)" >&2
  "$BENCH/hivegen" --deleted "$DELETED_SHARE" "$deleted" >"$DATA_DIR/large-deleted.txt"
fi

hives=("$large" "$deleted")
if [[ -d $HIVES_DIR ]]; then
  shared="$(find "$HIVES_DIR" -maxdepth 1 -type f ! -name '*.md' -printf '%s %p\n' | sort -nr | head -n 1 | cut -d' ' -f2-)"
  [[ -n $shared ]] && hives+=("$shared")
else
  echo "note: $HIVES_DIR absent; shared hive skipped" >&2
fi

# "name: value" from a result file, or "" when absent.
field() { awk -v k="$1" -F': ' '$1 == k { print $2; exit }' "$2"; }
# Best warm time of `cat FILE > /dev/null` in ms, its process start included;
# hivebench's read_ms is the same read without the process start.
cat_time_ms() {
  local best="" t0 t1 ms
  cat "$1" >/dev/null
  for _ in $(seq "$RUNS"); do
    t0=$(date +%s%N)
    cat "$1" >/dev/null
    t1=$(date +%s%N)
    ms=$(( (t1 - t0) / 1000 ))
    if [[ -z $best || $ms -lt $best ]]; then best=$ms; fi
  done
  awk -v us="$best" 'BEGIN { printf "%.1f", us / 1000 }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "" }'; }

rows=()
for hive in "${hives[@]}"; do
  name="$(basename "$hive")"
  size_mb=$(awk -v s="$(stat -c %s "$hive")" 'BEGIN { printf "%.1f", s / 1048576 }')
  result="$DATA_DIR/$name.hivebench.txt"
  hivex_result="$DATA_DIR/$name.hivexwalk.txt"
  echo "measuring $name" >&2
  "$BENCH/hivebench" -n "$RUNS" "$hive" >"$result" 2>/dev/null
  walk="" walk_peak=""
  if [[ $have_hivex == 1 ]] && "$BENCH/hivexwalk" -n "$RUNS" "$hive" >"$hivex_result" 2>/dev/null; then
    walk=$(field hivex_open_walk_ms "$hivex_result")
    walk_peak=$(field peak_mb "$hivex_result")
  fi
  cat_ms=$(cat_time_ms "$hive")
  read=$(field read_ms "$result")
  parse=$(field open_parse_ms "$result")
  del=$(field deleted_ms "$result")
  keys=$(field keys "$result")
  nrows=$(field rows "$result")
  rows+=("| $name | $size_mb | open + parse ($keys keys, $nrows rows) | $parse | $walk | $(ratio "$parse" "$walk") | | | | $(field parse_peak_mb "$result") (libhivex $walk_peak) | $(field open_parse_page_faults "$result") |")
  rows+=("| $name | $size_mb | parseDeleted ($(field deleted_nk_rows "$result") NK, $(field deleted_vk_rows "$result") VK rows) | $del | | | $(field scan_mb_per_s "$result") | $read ($cat_ms) | $(ratio "$del" "$read") | $(field deleted_peak_mb "$result") | $(field deleted_page_faults "$result") |")
  if [[ -n $(field shownk_ms "$result") ]]; then
    rows+=("| $name | $size_mb | showNK | $(field shownk_ms "$result") | | | | | | $(field shownk_peak_mb "$result") | |")
    rows+=("| $name | $size_mb | showNK, second load | $(field shownk_second_ms "$result") | | | | | | | |")
    rows+=("| $name | $size_mb | showVK, key with most values ($(field most_values "$result") rows) | $(field showvk_most_ms "$result") | | | | | | $(field showvk_most_peak_mb "$result") | |")
    rows+=("| $name | $size_mb | showVK, same key again | $(field showvk_most_second_ms "$result") | | | | | | | |")
    rows+=("| $name | $size_mb | showVK, deleted root | $(field showvk_deleted_ms "$result") | | | | | | $(field showvk_deleted_peak_mb "$result") | |")
  fi
done

echo
echo "Best of $RUNS runs; $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg); ${GLIBC_TUNABLES:+GLIBC_TUNABLES=$GLIBC_TUNABLES; }generated: $(sed -n 2p "$DATA_DIR/large.txt"); deleted variant: $(sed -n 2,3p "$DATA_DIR/large-deleted.txt" | tr "\n" " ")"
echo
echo "| hive | size (MB) | operation | time (ms) | libhivex walk (ms) | ratio | MB/s | file read: in-process (cat) (ms) | scan/in-process read | peak memory (MB) | page faults |"
echo "|---|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|"
printf '%s\n' "${rows[@]}"
