#!/usr/bin/env bash
# Run by hand, never as a test: how long the player takes to end after SIGTERM while its
# background jobs are busy.
#
#   bench/quit.sh [ROUNDS] [PLAYER...]   (default 5 rounds; players default to this build's)
#
# Under the test services, each round starts every player given, in turn, on three fixtures:
# a three-hour MP3 (its peaks and loudness take seconds), a folder of 20,000 takes (its first
# scan describes each) and a folder with a take whose open waits on a file lease (the open
# blocks for 45 s). A second after the start it sends SIGTERM and times the moment the process
# is gone. Prints each run and the medians per player and fixture.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${TOLVANE_BUILD_DIR:-$root/build}
rounds=${1:-5}
shift || true
players=("$@")
[[ ${#players[@]} -eq 0 ]] && players=("$build/src/app/tolvane-player")

if [[ -z ${TOLVANE_TEST_SINK:-} ]]; then
    exec "$root/scripts/with-test-services" "$0" "$rounds" "${players[@]}"
fi

work=$(mktemp -d /tmp/tolvane-quit.XXXXXX)
lease=
cleanup() {
    [[ -n $lease ]] && kill "$lease" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

ffmpeg -v error -f lavfi -i "sine=f=440:d=60:sample_rate=48000" -ac 2 -c:a libmp3lame \
    -write_xing 0 -id3v2_version 0 "$work/minute.mp3"
for _ in $(seq 180); do cat "$work/minute.mp3"; done >"$work/three hours.mp3"
mkdir "$work/big" "$work/leased"
ffmpeg -v error -f lavfi -i "sine=f=440:d=1" "$work/take.wav"
python3 -c '
import os, sys
for i in range(20000):
    os.link(sys.argv[1], "%s/take %05d.wav" % (sys.argv[2], i))' "$work/take.wav" "$work/big"
# A folder of two takes whose second's open waits on a lease of its own (the kernel breaks a
# lease 45 s after the first open asked for it); sets file to the first take's path.
leased_folder() {
    local folder; folder=$(mktemp -d "$work/leased/run.XXXXXX")
    cp "$work/take.wav" "$folder/a take.wav"
    cp "$work/take.wav" "$folder/b take.wav"
    [[ -n $lease ]] && kill "$lease" 2>/dev/null
    python3 -c '
import fcntl, os, signal, sys, time
signal.signal(signal.SIGIO, signal.SIG_IGN)
fd = os.open(sys.argv[1], os.O_RDONLY)
fcntl.fcntl(fd, 1024, fcntl.F_WRLCK)  # F_SETLEASE
print(flush=True)
time.sleep(600)' "$folder/b take.wav" >"$folder/held" 2>/dev/null &
    lease=$!
    for _ in $(seq 200); do [[ -s $folder/held ]] && break; sleep 0.01; done
    file="$folder/a take.wav"
}

now_ns() { date +%s%N; }
# Prints the milliseconds from SIGTERM to the end of the player started on the file.
quit_time() {
    "$1" "$2" >/dev/null 2>&1 &
    local pid=$!
    sleep 1
    local start; start=$(now_ns)
    kill -TERM "$pid"
    while kill -0 "$pid" 2>/dev/null; do sleep 0.002; done
    local end; end=$(now_ns)
    wait "$pid" 2>/dev/null || true
    echo $(((end - start) / 1000000))
}

declare -A times
fixtures=("peaks:$work/three hours.mp3" "scan:$work/big/take 00000.wav" "blocked:")
for round in $(seq "$rounds"); do
    for fixture in "${fixtures[@]}"; do
        name=${fixture%%:*}
        for player in "${players[@]}"; do
            # The cache folder anew: a measured file would not be measured again.
            rm -rf "$XDG_CACHE_HOME/us.tolvane.player"
            file=${fixture#*:}
            [[ $name == blocked ]] && leased_folder
            ms=$(quit_time "$player" "$file")
            echo "round $round $name $player: $ms ms"
            times["$player|$name"]+="$ms "
        done
    done
done
median() { tr ' ' '\n' | grep . | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
for player in "${players[@]}"; do
    for fixture in "${fixtures[@]}"; do
        name=${fixture%%:*}
        echo "median $name $player: $(echo "${times["$player|$name"]}" | median) ms"
    done
done
