#!/usr/bin/env bash
# Runs bench_capture on a fresh Xvfb at 1920x1080 and at 3840x2160.
#   bench/capture.sh [build dir] [--runs N]
set -euo pipefail
build="${1:-build}"
shift || true
ninja -C "$build" bench_capture >/dev/null
for size in 1920x1080 3840x2160; do
  xvfb-run -a -s "-screen 0 ${size}x24 -nolisten tcp" "$build/bench/bench_capture" "$@"
done
