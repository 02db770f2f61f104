#!/usr/bin/env bash
# Run by hand, never as a test: dropouts while both cores are busy.
#
#   bench/dropouts.sh [ROUNDS] [STEPS] [INTERVAL_MS]   (defaults 2, 20, 3000; TOLVANE_BUILD_DIR
#                                                     picks the build)
#
# A folder of tone files, Ogg Vorbis and MP3 in turn, 440 and 660 Hz in turn. With two
# busy-loop processes holding both cores, the player model (bench/step_player) opens the first
# and steps STEPS times, one step every INTERVAL_MS, with its background work running as in the
# player (peaks, folder scans, neighbours prepared, Ogg files decoded into a cold cache); then
# mpv (pulse output) plays the same files for the same time each. The null sink's monitor is
# recorded with parec and bench/silent_runs counts the silent runs over 5 ms heard within a
# file (a change of file is left out: the tone changes across it). Player and mpv alternate
# over ROUNDS rounds.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${TOLVANE_BUILD_DIR:-$root/build}
rounds=${1:-2}
steps=${2:-20}
interval=${3:-3000}

if [[ -z ${TOLVANE_TEST_SINK:-} ]]; then
    exec "$root/scripts/with-test-services" "$0" "$@"
fi

work=$(mktemp -d /tmp/tolvane-dropouts.XXXXXX)
busy=()
cleanup() {
    for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null; done
    for pid in "${busy[@]}"; do wait "$pid" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT

seconds=$((interval / 1000 + 2))
mkdir -p "$work/folder"
files=()
for i in $(seq 0 "$steps"); do
    if ((i % 2 == 0)); then f=440 ext=ogg codec=(-c:a libvorbis -q:a 5); else f=660 ext=mp3 codec=(-c:a libmp3lame -q:a 2); fi
    name=$work/folder/$(printf '%02d' "$i").$ext
    ffmpeg -v error -f lavfi -i "sine=f=$f:d=$seconds:sample_rate=44100" -af volume=0.5 -ac 2 \
        "${codec[@]}" "$name"
    files+=("$name")
done

for _ in 1 2; do
    (while :; do :; done) &
    busy+=($!)
done

record() { # WAV COMMAND...
    local wav=$1
    shift
    parec -d "$TOLVANE_TEST_SINK.monitor" --latency-msec=20 --format=s16le --rate=48000 \
        --channels=2 --file-format=wav "$wav" &
    local rec=$!
    sleep 0.3
    "$@" >"$work/out.txt" 2>&1 || { cat "$work/out.txt"; }
    sleep 0.3
    kill -INT "$rec"
    wait "$rec" || true
}

length=$(awk "BEGIN { print $interval / 1000 }")
for round in $(seq "$rounds"); do
    export XDG_CACHE_HOME=$work/cache-$round XDG_CONFIG_HOME=$work/config-$round
    record "$work/player.wav" "$build/bench/step_player" "${files[0]}" "$steps" "$interval"
    echo "round $round player: $(grep longest "$work/out.txt" || true)"
    "$build/bench/silent_runs" "$work/player.wav" 5 | sed 's/^/  /'
    record "$work/mpv.wav" mpv --no-config --no-video --ao=pulse --length="$length" \
        --really-quiet "${files[@]}"
    echo "round $round mpv:"
    "$build/bench/silent_runs" "$work/mpv.wav" 5 | sed 's/^/  /'
done
