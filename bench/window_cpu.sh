#!/usr/bin/env bash
# Run by hand, never as a test: the cost of the whole player with its window shown.
#
#   bench/window_cpu.sh [SECONDS]        (default 20; TOLVANE_BUILD_DIR picks the build)
#
# Under a private X server (Xvfb) and the test services (a PulseAudio null sink):
# 1. time from process start to the first paint of the window with a file loaded, five
#    launches (the player reports the moment under the logging rule tolvane.app.startup);
# 2. CPU time of the whole player process while it plays the file for SECONDS with the
#    window shown, against `mpv --no-video --ao=null` playing the same file in the same run.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${TOLVANE_BUILD_DIR:-$root/build}
seconds=${1:-20}

if [[ -z ${TOLVANE_TEST_SINK:-} ]]; then
    exec "$root/scripts/with-test-services" "$0" "$@"
fi
unset QT_QPA_PLATFORM

work=$(mktemp -d /tmp/tolvane-window-bench.XXXXXX)
xpid=
cleanup() {
    [[ -n $xpid ]] && kill "$xpid" 2>/dev/null && wait "$xpid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp -noreset 5>"$work/display" 2>/dev/null &
xpid=$!
for _ in $(seq 200); do [[ -s $work/display ]] && break; sleep 0.05; done
export DISPLAY=:$(cat "$work/display")

file=$work/bench.flac
ffmpeg -v error -f lavfi -i "sine=f=220:d=$((seconds + 30)):sample_rate=44100" \
    -af "volume='0.2+0.8*abs(sin(t/3))':eval=frame" -ac 2 "$file"

now_us() { date +%s%6N; }
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)

echo "start to first painted window with a file loaded (ms):"
for run in 1 2 3 4 5; do
    log=$work/start$run.log
    start=$(now_us)
    QT_LOGGING_RULES="tolvane.app.startup.debug=true" "$build/src/app/tolvane-player" "$file" \
        2>"$log" &
    pid=$!
    for _ in $(seq 400); do grep -q "first paint" "$log" && break; sleep 0.025; done
    painted=$(sed -n 's/.*first paint with a file at \([0-9]*\) us.*/\1/p' "$log")
    kill "$pid"; wait "$pid" 2>/dev/null || true
    echo "  run $run: $(( (painted - start) / 1000 ))"
done

cpu_of() { # name, then the command; prints the CPU seconds used over the window
    local name=$1; shift
    "$@" >/dev/null 2>&1 &
    local pid=$!
    sleep 2 # past start-up
    local before; before=$(ticks "$pid")
    sleep "$seconds"
    local after; after=$(ticks "$pid")
    kill "$pid"; wait "$pid" 2>/dev/null || true
    echo "scale=3; ($after - $before) / $hz" | bc
}

player=$(cpu_of player "$build/src/app/tolvane-player" "$file")
mpv=$(cpu_of mpv mpv --no-config --no-video --ao=null "$file")
echo "CPU over ${seconds} s of playback (s): player $player, mpv $mpv"
echo "CPU share of one core: player $(echo "scale=2; 100 * $player / $seconds" | bc) %," \
    "mpv $(echo "scale=2; 100 * $mpv / $seconds" | bc) %"
[[ $(echo "$mpv > 0" | bc) == 1 ]] &&
    echo "ratio player / mpv: $(echo "scale=2; $player / $mpv" | bc)"
