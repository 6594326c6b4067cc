#!/usr/bin/env bash
# Builds the hive fuzzer with clang, libFuzzer, ASan and UBSan in build-fuzz/,
# makes its seed corpus and fuzzes for SECONDS with JOBS workers (default 1).
# Exits non-zero on any crash, leak, UBSan report, memory blow-up (over 2 GB)
# or slow input: one that takes over 2 s while fuzzing and, run again alone
# three times afterwards, still over 1 s on its fastest run. The input is left
# in build-fuzz/fuzz/artifacts/. A timeout that is fast alone was a slow moment
# of the machine: it is reported with its times but does not fail the run.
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

# libFuzzer's output goes to fuzz.log as well. In multi-worker mode that is
# the parent's, with a "Job N exited with exit code S" line for each worker,
# which logs to fuzz-N.log in the working folder.
rm -f "$work"/fuzz*.log
status=0
if [[ $jobs -eq 1 ]]; then
  "$fuzzer" "${options[@]}" "$work/corpus" "$work/seeds" 2>&1 | tee "$work/fuzz.log" >&2 || status=$?
else
  (cd "$work" && "$fuzzer" "${options[@]}" -jobs="$jobs" -workers="$jobs" corpus seeds) 2>&1 |
    tee "$work/fuzz.log" >&2 || status=$?
  for log in "$work"/fuzz-*.log; do
    echo "== $log"
    grep -E '^(#[0-9]+[[:space:]]+(INITED|DONE)|stat::|Done [0-9]+ runs)' "$log" || true
    if grep -qE '^==[0-9]+== ?ERROR|^SUMMARY|ALARM: working on the last Unit|out-of-memory' "$log"; then
      grep -A60 -E '^==[0-9]+== ?ERROR|ALARM: working on the last Unit|out-of-memory' "$log" | head -80
    fi
  done
fi

problems=()

# Each fuzzing process that failed, as "status log".
failed=()
if [[ $jobs -eq 1 ]]; then
  if [[ $status -ne 0 ]]; then
    failed+=("$status $work/fuzz.log")
  fi
else
  reported=0
  while read -r job code; do
    reported=$((reported + 1))
    if [[ $code -ne 0 ]]; then
      failed+=("$code $work/fuzz-$job.log")
    fi
  done < <(sed -nE 's/^=+ Job ([0-9]+) exited with exit code (-?[0-9]+) =+$/\1 \2/p' "$work/fuzz.log")
  # The parent exits with 1 when any worker failed, else 0.
  if [[ $reported -ne $jobs || $status -ne $((${#failed[@]} > 0)) ]]; then
    problems+=("libFuzzer exit status $status: $reported of $jobs workers reported, ${#failed[@]} failed")
  fi
fi

# A process stopped by a timeout exits with 70, logs one error, the timeout,
# and writes the input to timeout-<sha1>. Any other failure is a finding.
for entry in "${failed[@]}"; do
  code=${entry%% *}
  log=${entry#* }
  errors=$(grep -E '^==[0-9]+== ?ERROR' "$log" || true)
  written=$(sed -n 's/.*Test unit written to //p' "$log" || true)
  if [[ $code -ne 70 ]]; then
    problems+=("$log: exit status $code")
  elif [[ ! $errors =~ ^==[0-9]+==\ ERROR:\ libFuzzer:\ timeout\ after\ [0-9]+\ seconds$ ||
          $written != "$work/artifacts/timeout-"* || $written == *$'\n'* || ! -f $written ]]; then
    problems+=("$log: exit status $code, not a timeout alone with its input written")
  fi
done

# A busy machine can hold up any input past the timeout, so each timeout
# input runs again alone, three times in one process, with a timeout long
# enough not to cut a slow run short yet still ending a hang. It is a finding
# only if it is slow alone too: over 1 s on its fastest run, or a timeout or
# other failure of its own.
load_timeouts=0
while IFS= read -r input; do
  rerun_status=0
  output=$("$fuzzer" -runs=1 -timeout=30 -rss_limit_mb=2048 -max_len="$max_len" \
    "$input" "$input" "$input" 2>&1) || rerun_status=$?
  times=$(sed -nE 's/^Executed .* in ([0-9]+) ms$/\1/p' <<<"$output" | paste -sd' ')
  fastest=$(tr ' ' '\n' <<<"$times" | sort -n | head -1)
  if [[ $rerun_status -ne 0 ]]; then
    grep -A60 -E '^==[0-9]+== ?ERROR|ALARM: working on the last Unit|runtime error' <<<"$output" | head -80 >&2 || true
  fi
  if [[ $rerun_status -eq 70 ]]; then
    problems+=("$input: over 2 s while fuzzing and over 30 s alone${times:+ (after runs of ${times// /, } ms)}")
  elif [[ $rerun_status -ne 0 ]]; then
    problems+=("$input: over 2 s while fuzzing; alone, exit status $rerun_status")
  elif [[ $(wc -w <<<"$times") -ne 3 || $fastest -gt 1000 ]]; then
    problems+=("$input: over 2 s while fuzzing and ${times// /, } ms alone")
  else
    echo "note: $input took over 2 s while fuzzing but ${times// /, } ms alone: a slow moment of the machine, not a finding"
    load_timeouts=$((load_timeouts + 1))
  fi
done < <(find "$work/artifacts" -type f -name 'timeout-*' | sort)

# Every other input left is a finding: crash-* (a crash, an ASan or UBSan
# report), leak-*, oom-*.
while IFS= read -r input; do
  problems+=("$input")
done < <(find "$work/artifacts" -type f ! -name 'timeout-*' | sort)

if [[ ${#problems[@]} -gt 0 ]]; then
  echo "FUZZING FOUND A PROBLEM (libFuzzer exit status $status)" >&2
  printf '%s\n' "${problems[@]}" >&2
  echo "reproduce: $fuzzer <input>" >&2
  exit 1
fi

# Coverage of the whole corpus as it now stands.
"$fuzzer" -runs=0 -max_len="$max_len" "$work/corpus" 2>&1 | grep -E 'INITED|DONE' | tail -1
summary="fuzzing: no findings in $seconds s on $jobs worker(s)"
if [[ $load_timeouts -gt 0 ]]; then
  summary+="; $load_timeouts timeout(s) fast alone, see the notes above"
fi
echo "$summary"
