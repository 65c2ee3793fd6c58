#!/usr/bin/env bash
# Installs what the build needs, configures, builds and runs the tests of one
# preset (default: dev). Usage: scripts/test.sh [dev|release|asan|tsan|fuzz]
set -euo pipefail
preset=${1:-dev}
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
bash scripts/deps.sh
jobs=$(nproc)
# ccache hits across clones in other folders: paths below the tree are
# hashed relative to it, and the build folder's own path is not hashed.
export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=1
cmake --preset "$preset"
cmake --build --preset "$preset" -j "$jobs"
# Waits of seconds and minutes in the product run this many times faster.
export ORVL_TIME_SCALE=${ORVL_TIME_SCALE:-1}
# Tesseract's OpenMP threads, one per core in each of the parallel OCR tests,
# would oversubscribe the machine many times over: one thread each.
export OMP_THREAD_LIMIT=${OMP_THREAD_LIMIT:-1}
# A test that fails while the whole suite shares the machine is run once more
# alone; it is named as flaky in the log either way. More than a few failures
# are a broken build and are not run again.
if ctest --preset "$preset" -j "$jobs" --no-tests=error; then
    exit 0
fi
failed_list="build/$preset/Testing/Temporary/LastTestsFailed.log"
failed=$(wc -l <"$failed_list" 2>/dev/null || echo 0)
if [ "$failed" -eq 0 ] || [ "$failed" -gt 3 ]; then
    exit 1
fi
echo "FLAKY under load, run again alone:"
sed 's/^/  /' "$failed_list"
ctest --preset "$preset" --rerun-failed --output-on-failure -j 1
