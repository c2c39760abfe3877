#!/bin/sh
# Builds the libFuzzer targets (loader, options) with clang and runs each for
# a bounded time, both at once: tests/fuzz/run.sh [seconds per target, default 60]
# Fails on any crash, hang, sanitizer report or broken check. The seed corpus
# in tests/fuzz/corpus/<target>/ is only read; inputs the fuzzer finds go to
# the build directory ($SARN_FUZZ_BUILD, default build/fuzz), and a failing
# input is written there as <target>-crash-*, ready to be kept under
# tests/fuzz/regressions/<target>/ once its fault is mended.
set -eu
cd "$(dirname "$0")/../.."
seconds=${1:-60}
build=${SARN_FUZZ_BUILD:-build/fuzz}
cxx=${CLANGXX:-clang++}
mkdir -p "$build"

sanitizers="address,undefined"
flags="-std=c++20 -O1 -g -fno-omit-frame-pointer -fno-sanitize-recover=undefined -DSARN_LIBFUZZER \
  -Iinclude -Isrc -Itests/fuzz/targets"

echo "== building fuzz targets in $build"
# The library (every src/*/*.cpp but the command's main) is compiled once,
# instrumented for the fuzzer, then linked into both targets.
jobs=${SARN_FUZZ_JOBS:-$(nproc 2>/dev/null || echo 4)}
mkdir -p "$build/obj"
objects=""
pids=""
running=0
failed=0
for source in src/*/*.cpp; do
  [ "$source" = src/control/main.cpp ] && continue
  object="$build/obj/$(echo "$source" | sed 's|^src/||; s|/|_|g; s|\.cpp$|.o|')"
  objects="$objects $object"
  # shellcheck disable=SC2086
  $cxx $flags -fsanitize=fuzzer-no-link,$sanitizers -c -o "$object" "$source" &
  pids="$pids $!"
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    for pid in $pids; do wait "$pid" || failed=1; done
    pids=""
    running=0
  fi
done
for pid in $pids; do wait "$pid" || failed=1; done
[ $failed -eq 0 ] || { echo "fuzz build failed"; exit 1; }
# shellcheck disable=SC2086
$cxx $flags -fsanitize=fuzzer,$sanitizers -o "$build/loader_fuzz" tests/fuzz/targets/loader_fuzz.cpp $objects \
  -lisal -lpthread &
build_loader=$!
# shellcheck disable=SC2086
$cxx $flags -fsanitize=fuzzer,$sanitizers -o "$build/options_fuzz" tests/fuzz/targets/options_fuzz.cpp $objects \
  -lisal -lpthread &
build_options=$!
wait $build_loader && wait $build_options || { echo "fuzz build failed"; exit 1; }

run_target() {
  name=$1
  max_len=$2
  mkdir -p "$build/corpus-$name"
  regressions=""
  [ -d "tests/fuzz/regressions/$name" ] && regressions="tests/fuzz/regressions/$name"
  # Standard error of the target (usage texts, warnings) is discarded with
  # -close_fd_mask=2; libFuzzer and the sanitizers keep their own copy of it.
  "$build/${name}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$max_len" \
    -close_fd_mask=2 -print_final_stats=1 -artifact_prefix="$build/$name-" \
    "$build/corpus-$name" "tests/fuzz/corpus/$name" $regressions \
    >"$build/$name.log" 2>&1
}

echo "== fuzzing loader and options for ${seconds}s each"
status=0
run_target loader 65536 &
loader=$!
run_target options 20000 &
options=$!
wait $loader || { status=1; echo "loader fuzzing FAILED:"; tail -n 60 "$build/loader.log"; }
wait $options || { status=1; echo "options fuzzing FAILED:"; tail -n 60 "$build/options.log"; }
for name in loader options; do
  grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$build/$name.log" | sed "s/^/  $name /"
done
[ $status -eq 0 ] && echo "== fuzzing passed"
exit $status
