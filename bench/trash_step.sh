#!/usr/bin/env bash
# Run by hand, never as a test: the time from Delete (move to trash) to the next file's sound at
# the sink, against a plain step (Down), in interleaved rounds; then, with BIG_FILES, how long
# the GUI thread is held at once by either in a folder of that many files. See
# bench/trash_step.cpp.
#
#   bench/trash_step.sh [ROUNDS] [BIG_FILES]    (defaults 10 and 20000; TOLVANE_BUILD_DIR picks
#                                               the build; keep ROUNDS even)
#
# Under the test services: a private HOME (whose trash takes the files) and a null sink.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${TOLVANE_BUILD_DIR:-$root/build}
rounds=${1:-10}
big=${2:-20000}

if [[ -z ${TOLVANE_TEST_SINK:-} ]]; then
    exec "$root/scripts/with-test-services" "$0" "$@"
fi

work=$(mktemp -d "$HOME/trash-step.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$build/bench/trash_step" "$work" "$rounds" "$big"
