#!/usr/bin/env bash
# Run by hand, never as a test: the cost of the whole player with its window shown.
#
#   bench/window_cpu.sh [SECONDS [ROUNDS]]   (default 20 and 3; TOLVANE_BUILD_DIR picks the
#                                            build, TOLVANE_OTHER_BUILD adds a second one)
#
# Under a private X server (Xvfb) and the test services (a PulseAudio null sink):
# 1. time from process start to the first paint of the window with a file loaded, five
#    launches (the player reports the moment under the logging rule tolvane.app.startup);
# 2. CPU time of the whole player process while it plays the file for SECONDS with the
#    window shown, against `mpv --no-video --ao=pulse` playing the same file into the same
#    sound server, the contenders taking turns in each of ROUNDS rounds. With
#    TOLVANE_OTHER_BUILD (a build folder, e.g. of the commit before a change) that player
#    takes its turn in every round too, so two builds compare on equal terms.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${TOLVANE_BUILD_DIR:-$root/build}
seconds=${1:-20}
rounds=${2:-3}
other=${TOLVANE_OTHER_BUILD:-}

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

. "$root/bench/privatex.sh"
start_private_x "$work"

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

cpu_of() { # the command; prints the CPU seconds it used over the window
    "$@" >/dev/null 2>&1 &
    local pid=$!
    sleep 2 # past start-up
    local before; before=$(ticks "$pid")
    sleep "$seconds"
    local after; after=$(ticks "$pid")
    kill "$pid"; wait "$pid" 2>/dev/null || true
    echo "scale=3; ($after - $before) / $hz" | bc
}

declare -A total=()
names=(player mpv)
[[ -n $other ]] && names+=(other)
for round in $(seq "$rounds"); do
    line="round $round (CPU s over $seconds s):"
    for name in "${names[@]}"; do
        case $name in
        player) used=$(cpu_of "$build/src/app/tolvane-player" "$file") ;;
        other) used=$(cpu_of "$other/src/app/tolvane-player" "$file") ;;
        mpv) used=$(cpu_of mpv --no-config --no-video --ao=pulse "$file") ;;
        esac
        total[$name]=$(echo "${total[$name]:-0} + $used" | bc)
        line+=" $name $used"
    done
    echo "$line"
done
for name in "${names[@]}"; do
    share=$(echo "scale=2; 100 * ${total[$name]} / ($seconds * $rounds)" | bc)
    echo "$name: ${total[$name]} s CPU over $rounds x $seconds s, $share % of one core"
done
if [[ $(echo "${total[mpv]} > 0" | bc) == 1 ]]; then
    echo "ratio player / mpv: $(echo "scale=2; ${total[player]} / ${total[mpv]}" | bc)"
    [[ -n $other ]] &&
        echo "ratio other / mpv: $(echo "scale=2; ${total[other]} / ${total[mpv]}" | bc)"
fi
