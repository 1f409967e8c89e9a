#!/usr/bin/env bash
# Stops scrivolt-convert with SIGTERM in the middle of a run, again and again, beside two
# processes that keep both cores busy, and checks after each that it ended as it should:
# by that signal (status 143), no office or other process of the run left, no temporary file,
# no partial PDF, every PDF in place complete, and no core dump. It also times each stop, from
# the signal to the end of the process, and prints the median and the longest.
#
# Usage: bench/sigterm_trial.sh <build-dir> [trials=50] [documents=60] [jobs=2]
# Core dumps go to $SIGTERM_TRIAL_KEEP (default: ./sigterm-trial-cores) with the run's output.
set -uo pipefail

build=${1:?usage: $0 <build-dir> [trials] [documents] [jobs]}
trials=${2:-50}
documents=${3:-60}
jobs=${4:-2}
keep=${SIGTERM_TRIAL_KEEP:-$PWD/sigterm-trial-cores}
convert=$(cd "$build" && pwd)/bin/scrivolt-convert
work=$(mktemp -d)
hogs=()
cleanup() {
    for pid in "${hogs[@]}"; do kill "$pid" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT

ulimit -c unlimited
echo "core dumps: $(cat /proc/sys/kernel/core_pattern), limit $(ulimit -c)"

# Documents with a few pages each, made by the office once.
mkdir -p "$work/sources" "$work/text"
for i in $(seq -w 1 "$documents"); do
    for p in $(seq 1 40); do echo "Document $i, paragraph $p: the quick brown fox jumps over the lazy dog."; done \
        >"$work/text/document $i.txt"
done
soffice --headless -env:UserInstallation="file://$work/profile" --convert-to odt:writer8 \
    --outdir "$work/sources" "$work/text"/*.txt >/dev/null 2>&1
made=$(ls "$work/sources" | wc -l)
if [ "$made" -ne "$documents" ]; then
    echo "only $made of $documents documents could be made" >&2
    exit 2
fi

for _ in 1 2; do
    (while :; do :; done) &
    hogs+=($!)
done

failures=0
stopTimes=()
for trial in $(seq 1 "$trials"); do
    out="$work/out"
    tmp="$work/tmp"
    rm -rf "$out" "$tmp"
    mkdir -p "$out" "$tmp"
    # Stopped once this many PDFs are in place, and at a random moment after.
    stopAfter=$((RANDOM % 20 + 1))
    (cd "$work" && TMPDIR="$tmp" exec "$convert" -j"$jobs" -o "$out" "$work/sources") >"$work/log" 2>&1 &
    pid=$!
    while kill -0 "$pid" 2>/dev/null && [ "$(find "$out" -name '*.pdf' | wc -l)" -lt "$stopAfter" ]; do
        sleep 0.01
    done
    sleep "0.$((RANDOM % 300))"
    signalled=$(date +%s%N)
    kill -TERM "$pid" 2>/dev/null
    wait "$pid"
    status=$?
    stopMs=$((($(date +%s%N) - signalled) / 1000000))
    stopTimes+=("$stopMs")

    problems=()
    [ "$status" -eq 143 ] || problems+=("exit status $status")
    # The offices were started with a profile and a temporary folder inside $tmp.
    left=$(pgrep -f -- "$tmp" || true)
    [ -z "$left" ] || problems+=("processes left: $(ps -o pid=,comm= -p "$(echo $left | tr ' ' ',')" | tr '\n' ' ')")
    [ -z "$(ls -A "$tmp")" ] || problems+=("temporary files left: $(ls -A "$tmp" | tr '\n' ' ')")
    partial=$(find "$out" -type f ! -name '*.pdf' -o -type f -name '.*' | tr '\n' ' ')
    [ -z "$partial" ] || problems+=("partial files: $partial")
    while IFS= read -r -d '' pdf; do
        pdfinfo "$pdf" >/dev/null 2>&1 || problems+=("incomplete PDF: $pdf")
    done < <(find "$out" -name '*.pdf' -print0)
    # A core dump is kept, with the run's output, for gdb.
    while IFS= read -r -d '' core; do
        mkdir -p "$keep"
        mv "$core" "$keep/core.trial$trial"
        cp "$work/log" "$keep/log.trial$trial"
        problems+=("core dump: $keep/core.trial$trial")
    done < <(find "$work" -maxdepth 2 -name 'core*' -type f -print0)
    converted=$(find "$out" -name '*.pdf' | wc -l)
    if [ ${#problems[@]} -eq 0 ]; then
        echo "trial $trial: ended by SIGTERM in $stopMs ms after $converted PDFs, nothing left behind"
    else
        failures=$((failures + 1))
        echo "trial $trial: ${problems[*]}"
        tail -n 5 "$work/log" | sed 's/^/    /'
    fi
done
sorted=($(printf '%s\n' "${stopTimes[@]}" | sort -n))
echo "time from SIGTERM to the end: median ${sorted[$((${#sorted[@]} / 2))]} ms, longest ${sorted[-1]} ms"
echo "$failures of $trials trials went wrong"
[ "$failures" -eq 0 ]
