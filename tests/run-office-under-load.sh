#!/usr/bin/env bash
# Runs the real-office tests again and again while two processes keep both cores busy, as
# on a loaded CI machine: a test that waits on a fixed time instead of a condition shows
# up here. Usage: tests/run-office-under-load.sh [build folder] [rounds]
set -euo pipefail

build=${1:-build}
rounds=${2:-10}

hogs=()
stop_hogs() {
    for pid in "${hogs[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${hogs[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
}
trap stop_hogs EXIT

for _ in 1 2; do
    yes > /dev/null &
    hogs+=($!)
done

cd "$build"
QT_QPA_PLATFORM=offscreen ctest -L office --repeat "until-fail:$rounds" --output-on-failure
