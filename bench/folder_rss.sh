#!/usr/bin/env bash
# Run by hand, never as a test: the real player's memory and CPU with a large folder listed.
#
#   bench/folder_rss.sh [FILES]        (default 20000; TOLVANE_BUILD_DIR picks the build)
#
# Under the test services (offscreen, a PulseAudio null sink, a private session bus), for a
# generated folder of FILES short WAVs (hard links to four of them) and, for comparison, a
# folder of one file: starts the player on the folder's first file with the folder list on,
# waits until it is idle (the first scan has ended), opens 20 more files of the folder over
# MPRIS (each open plays and so rescans), waits until it is idle again, and prints the CPU time
# of each phase and the peak (VmHWM) and current (VmRSS) resident memory.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${TOLVANE_BUILD_DIR:-$root/build}
files=${1:-20000}

if [[ -z ${TOLVANE_TEST_SINK:-} ]]; then
    exec "$root/scripts/with-test-services" "$0" "$@"
fi

work=$(mktemp -d /tmp/tolvane-folder-rss.XXXXXX)
pid=
cleanup() {
    [[ -n $pid ]] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

hz=$(getconf CLK_TCK)
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
seconds() { echo "scale=2; $1 / $hz" | bc; }

# Until the process has used no CPU for three seconds in a row (at most five minutes).
wait_idle() {
    local last quiet=0 now
    last=$(ticks "$1")
    for _ in $(seq 300); do
        sleep 1
        now=$(ticks "$1")
        if ((now - last <= 1)); then
            quiet=$((quiet + 1))
            ((quiet >= 3)) && return 0
        else
            quiet=0
        fi
        last=$now
    done
    echo "the player did not settle" >&2
}

make_folder() { # folder, count
    mkdir -p "$1"
    for i in 0 1 2 3; do
        ffmpeg -v error -f lavfi -i "sine=frequency=$((300 + i)):duration=0.2:sample_rate=44100" \
            "$work/source$i.wav" -y
    done
    # One process for all the links: a shell loop of ln takes minutes for 20,000.
    perl -e 'my ($dir, $count, $source) = @ARGV;
        for my $i (0 .. $count - 1) {
            link($source . ($i % 4) . ".wav", sprintf("%s/%05d.wav", $dir, $i)) or die "$!\n";
        }' "$1" "$2" "$work/source"
}

measure() { # label, folder, count
    local label=$1 folder=$2 count=$3 before listed opened
    export XDG_CONFIG_HOME=$work/config-$label
    mkdir -p "$XDG_CONFIG_HOME/us.tolvane.player"
    printf '[General]\nshowFolder=true\n' >"$XDG_CONFIG_HOME/us.tolvane.player/us.tolvane.player.conf"
    "$build/src/app/tolvane-player" "$folder/00000.wav" >/dev/null 2>&1 &
    pid=$!
    sleep 1
    wait_idle "$pid"
    listed=$(ticks "$pid")
    for ((i = 1; i <= 20; i++)); do
        playerctl --player=tolvane open "file://$folder/$(printf %05d $((i * (count - 1) / 20))).wav"
        sleep 0.1
    done
    wait_idle "$pid"
    opened=$(ticks "$pid")
    echo "$label ($count files): CPU to list $(seconds "$listed") s," \
        "CPU for 20 opens $(seconds $((opened - listed))) s," \
        "$(grep -E 'VmHWM|VmRSS' "/proc/$pid/status" | tr -s ' \t' ' ' | paste -s -d,)"
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    pid=
}

make_folder "$work/large" "$files"
make_folder "$work/single" 1
measure single "$work/single" 1
measure large "$work/large" "$files"
