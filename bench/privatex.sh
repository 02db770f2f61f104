# Sourced by the bench scripts: start_private_x WORK starts Xvfb (no window manager) for this
# script, records its pid in xpid for the script's cleanup, and exports DISPLAY.
start_private_x() {
    Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp -noreset 5>"$1/display" 2>/dev/null &
    xpid=$!
    for _ in $(seq 200); do [[ -s $1/display ]] && break; sleep 0.05; done
    export DISPLAY=:$(cat "$1/display")
}
