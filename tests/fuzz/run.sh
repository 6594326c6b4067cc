#!/usr/bin/env bash
# Builds the hive fuzzer with clang, libFuzzer, ASan and UBSan in build-fuzz/,
# makes its seed corpus and fuzzes for SECONDS with JOBS workers (default 1).
# Exits non-zero on any crash, leak, timeout (over 2 s for one input) or
# memory blow-up (over 2 GB); the input is left in build-fuzz/fuzz/artifacts/.
#
# Usage: tests/fuzz/run.sh SECONDS [JOBS]
# Environment: KORVELLE_SHARED_HIVES, the folder of real hives to seed from
# (default: ../shared/hives beside the repository; skipped when absent).
set -euo pipefail

if [[ $# -lt 1 || $# -gt 2 || ! $1 =~ ^[0-9]+$ || ! ${2:-1} =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 SECONDS [JOBS]" >&2
  exit 2
fi
seconds=$1
jobs=${2:-1}

repo=$(cd "$(dirname "$0")/../.." && pwd)
build=$repo/build-fuzz
work=$build/fuzz
shared=${KORVELLE_SHARED_HIVES:-$repo/../shared/hives}

# What the fuzz build needs beyond the README's packages.
missing=()
for package in cmake make g++ qtbase5-dev clang-14 libclang-rt-14-dev libfuzzer-14-dev; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [[ ${#missing[@]} -gt 0 ]]; then
  echo "+ installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi

generator=()
if [[ ! -f $build/CMakeCache.txt ]] && command -v ninja >/dev/null; then
  generator=(-G Ninja)
fi
CC=clang-14 CXX=clang++-14 cmake -S "$repo" -B "$build" "${generator[@]}" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVELLE_SANITIZE=ON -DKORVELLE_FUZZ=ON >/dev/null
cmake --build "$build" --target fuzz_hive fuzz_hive_seeds -j3
fuzzer=$build/tests/fuzz_hive

# Seeds are made afresh on every run; the corpus that the fuzzer grows is
# kept between runs, so that a long run continues where the last one ended.
rm -rf "$work/seeds" "$work/artifacts"
mkdir -p "$work/seeds" "$work/corpus" "$work/artifacts"
"$build/tests/fuzz_hive_seeds" "$work/seeds"
if [[ -d $shared ]]; then
  find "$shared" -maxdepth 1 -type f ! -name '*.md' -size -1048577c -exec cp {} "$work/seeds/" \;
else
  echo "note: $shared is absent; seeding from the generated hives only"
fi
echo "seeds: $(ls "$work/seeds" | wc -l) files"

# Inputs up to 256 KiB: most real hives fit whole, larger ones are cut (which
# is itself a case worth fuzzing), and each worker runs several times as many
# inputs a second as it would at 1 MiB.
max_len=262144

export ASAN_OPTIONS=detect_leaks=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}
options=(
  -timeout=2
  -rss_limit_mb=2048
  -max_len="$max_len"
  -max_total_time="$seconds"
  -dict="$repo/tests/fuzz/hive.dict"
  -artifact_prefix="$work/artifacts/"
  -print_final_stats=1
)

status=0
if [[ $jobs -eq 1 ]]; then
  "$fuzzer" "${options[@]}" "$work/corpus" "$work/seeds" || status=$?
else
  # Each worker logs to fuzz-N.log in the working folder.
  rm -f "$work"/fuzz-*.log
  (cd "$work" && "$fuzzer" "${options[@]}" -jobs="$jobs" -workers="$jobs" corpus seeds) || status=$?
  for log in "$work"/fuzz-*.log; do
    echo "== $log"
    grep -E '^(#[0-9]+[[:space:]]+(INITED|DONE)|stat::|Done [0-9]+ runs)' "$log" || true
    if grep -qE '^==[0-9]+== ?ERROR|^SUMMARY|ALARM: working on the last Unit|out-of-memory' "$log"; then
      grep -A60 -E '^==[0-9]+== ?ERROR|ALARM: working on the last Unit|out-of-memory' "$log" | head -80
    fi
  done
fi

findings=$(find "$work/artifacts" -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | sort)
if [[ $status -ne 0 || -n $findings ]]; then
  echo "FUZZING FOUND A PROBLEM (libFuzzer exit status $status)" >&2
  [[ -n $findings ]] && echo "$findings" >&2
  echo "reproduce: $fuzzer <input>" >&2
  exit 1
fi

# Coverage of the whole corpus as it now stands.
"$fuzzer" -runs=0 -max_len="$max_len" "$work/corpus" 2>&1 | grep -E 'INITED|DONE' | tail -1
echo "fuzzing: no findings in $seconds s on $jobs worker(s)"
