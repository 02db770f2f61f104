#!/usr/bin/env bash
# Run by hand, never as a test: process start to first sound, measured at the sink.
#
#   bench/startup.sh [ROUNDS]        (default 7; TOLVANE_BUILD_DIR picks the build)
#   bench/startup.sh --ogg [ROUNDS]  (TOLVANE_PLAYER picks another player binary)
#
# Under a private X server (Xvfb) and the test services (a PulseAudio null sink), the player
# started with a WAV file, paplay of the same file and mpv (pulse output) take turns, in a
# different order each round; TOLVANE_PLAYER_BEFORE names a second player binary (another
# build, say of the main branch) that takes its turns among them as "before". With --ogg the
# player alone takes turns on a ten-minute Ogg Vorbis file already in its decode cache
# (ogg-warm), the same file not in it (ogg-cold: the cache file is removed before the start),
# and the same audio as FLAC. For each start, parec
# reads the sink's monitor with a 5 ms latency and bench/first_sound notes the wall-clock moment
# the first sound arrives; the figure is that moment minus the moment just before the process
# was started. The player also reports its first paint with the file loaded (logging rule
# tolvane.app.startup). Prints each run, the medians and the ratios to paplay (to FLAC with
# --ogg) and to mpv.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${TOLVANE_BUILD_DIR:-$root/build}

if [[ -z ${TOLVANE_TEST_SINK:-} ]]; then
    exec "$root/scripts/with-test-services" "$0" "$@"
fi
unset QT_QPA_PLATFORM
ogg=
if [[ ${1:-} == --ogg ]]; then
    ogg=yes
    shift
fi
rounds=${1:-7}
player=${TOLVANE_PLAYER:-$build/src/app/tolvane-player}

work=$(mktemp -d /tmp/tolvane-startup.XXXXXX)
xpid=
cleanup() {
    [[ -n $xpid ]] && kill "$xpid" 2>/dev/null && wait "$xpid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

. "$root/bench/privatex.sh"
start_private_x "$work"

file=$work/start.wav
ffmpeg -v error -f lavfi -i "sine=f=440:d=10:sample_rate=44100" -af volume=0.5 -ac 2 \
    -c:a pcm_s16le "$file"
if [[ -n $ogg ]]; then
    # Music-like, about 160 kbit/s: a chord with a slow tremolo over pink noise (as
    # oggcache_bench), and the same decoded audio as FLAC.
    ffmpeg -v error -f lavfi -i "aevalsrc=0.2*sin(2*PI*220*t)*(1+0.5*sin(2*PI*0.5*t))+0.15*sin(2*PI*277*t)+0.1*sin(2*PI*330*t):s=44100:d=600" \
        -f lavfi -i "anoisesrc=c=pink:a=0.05:d=600:r=44100" \
        -filter_complex "amix=inputs=2:normalize=0,pan=stereo|c0=c0|c1=0.9*c0" \
        -c:a pcm_s16le "$work/music.wav"
    oggenc -Q -q 5 "$work/music.wav" -o "$work/music.ogg"
    ffmpeg -v error -i "$work/music.ogg" -c:a flac "$work/music.flac"
    rm "$work/music.wav"
fi

now_us() { date +%s%6N; }

# Prints the milliseconds from the start of the command to its first sound at the sink.
first_sound_of() {
    rm -f "$work/fifo" "$work/heard" && mkfifo "$work/fifo"
    "$build/bench/first_sound" <"$work/fifo" >"$work/heard" &
    local listener=$!
    parec -d "$TOLVANE_TEST_SINK.monitor" --raw --latency-msec=5 --format=s16le --rate=48000 \
        --channels=2 >"$work/fifo" 2>/dev/null &
    local recorder=$!
    sleep 0.5
    : >"$work/paint.log"
    local start; start=$(now_us)
    QT_LOGGING_RULES="tolvane.app.startup.debug=true" "$@" >/dev/null 2>"$work/paint.log" &
    local pid=$!
    for _ in $(seq 500); do [[ -s $work/heard ]] && break; sleep 0.01; done
    local heard; heard=$(cat "$work/heard" 2>/dev/null || true)
    [[ -z $heard ]] && heard=$start
    sleep 0.3 # the window's first paint, for the player
    kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true
    kill "$recorder" "$listener" 2>/dev/null
    wait "$recorder" "$listener" 2>/dev/null || true
    local painted
    painted=$(sed -n 's/.*first paint with a file at \([0-9]*\) us.*/\1/p' "$work/paint.log")
    if [[ -n $painted ]]; then
        echo "$(( (heard - start) / 1000 )) $(( (painted - start) / 1000 ))"
    else
        echo "$(( (heard - start) / 1000 ))"
    fi
}

declare -A times
ratio() { awk "BEGIN { printf \"%.2f\", $1 / $2 }"; }
median() { tr ' ' '\n' <<<"$1" | grep -v '^$' | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

if [[ -n $ogg ]]; then
    cache=$XDG_CACHE_HOME/us.tolvane.player/ogg
    # Fills the cache once: a warm start finds the file there.
    "$player" "$work/music.ogg" >/dev/null 2>&1 &
    filler=$!
    for _ in $(seq 1000); do compgen -G "$cache/*[0-9a-f].caf" >/dev/null && break; sleep 0.01; done
    kill "$filler"; wait "$filler" 2>/dev/null || true
    kept=$(compgen -G "$cache/*[0-9a-f].caf")
    cp "$kept" "$work/kept.caf"
    contenders=(flac ogg-warm ogg-cold)
    for round in $(seq "$rounds"); do
        line="round $round:"
        for i in 0 1 2; do
            name=${contenders[$(( (i + round) % 3 ))]}
            case $name in
            flac) result=$(first_sound_of "$player" "$work/music.flac") ;;
            ogg-warm)
                [[ -f $kept ]] || cp "$work/kept.caf" "$kept"
                result=$(first_sound_of "$player" "$work/music.ogg") ;;
            ogg-cold)
                rm -f "$cache"/*.caf
                result=$(first_sound_of "$player" "$work/music.ogg") ;;
            esac
            read -r sound paint <<<"$result"
            times[$name]+="$sound "
            line+=" $name ${sound} ms"
            paint=
        done
        echo "$line"
    done
    f=$(median "${times[flac]}")
    w=$(median "${times[ogg-warm]}")
    c=$(median "${times[ogg-cold]}")
    echo "median start to first sound: flac $f ms, ogg warm $w ms, ogg cold $c ms"
    echo "ratio to flac: warm $(ratio "$w" "$f"), cold $(ratio "$c" "$f")"
    exit 0
fi

contenders=(paplay player mpv)
[[ -n ${TOLVANE_PLAYER_BEFORE:-} ]] && contenders+=(before)
count=${#contenders[@]}
for round in $(seq "$rounds"); do
    line="round $round:"
    for i in $(seq 0 $((count - 1))); do
        name=${contenders[$(( (i + round) % count ))]}
        case $name in
        paplay) result=$(first_sound_of paplay --latency-msec=20 "$file") ;;
        player) result=$(first_sound_of "$player" "$file") ;;
        before) result=$(first_sound_of "$TOLVANE_PLAYER_BEFORE" "$file") ;;
        mpv) result=$(first_sound_of mpv --no-config --no-video --ao=pulse "$file") ;;
        esac
        read -r sound paint <<<"$result"
        times[$name]+="$sound "
        [[ $name == player || $name == before ]] && times[$name-paint]+="$paint "
        line+=" $name ${sound} ms${paint:+ (window painted at $paint ms)}"
        paint=
    done
    echo "$line"
done

p=$(median "${times[paplay]}")
t=$(median "${times[player]}")
m=$(median "${times[mpv]}")
w=$(median "${times[player-paint]}")
echo "median start to first sound: paplay $p ms, player $t ms, mpv $m ms; player's window painted at $w ms"
echo "ratio player / paplay: $(ratio "$t" "$p"), mpv / paplay: $(ratio "$m" "$p"), player / mpv: $(ratio "$t" "$m")"
if [[ -n ${TOLVANE_PLAYER_BEFORE:-} ]]; then
    b=$(median "${times[before]}")
    bw=$(median "${times[before-paint]}")
    echo "before: median start to first sound $b ms, window painted at $bw ms; before / mpv: $(ratio "$b" "$m"), player / before: $(ratio "$t" "$b")"
fi
