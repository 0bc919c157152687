#!/bin/sh
# Runs a command with a pseudo-terminal as its terminal, in a UTF-8 locale:
# under Wine that gives a Windows program a console, which the tests of
# console output and Ctrl+C need. The command's output goes to a log that is
# shown when it ends; the exit status is the command's. Without script(1)
# the command runs as it is, and those tests skip.
#
#   run_in_terminal.sh COMMAND [ARGS...]
set -eu
if ! command -v script >/dev/null 2>&1; then
    echo "run_in_terminal.sh: no script(1) (Debian: bsdutils); running without a terminal" >&2
    exec "$@"
fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT
quoted=
for word in "$@"; do
    quoted="$quoted '$(printf '%s' "$word" | sed "s/'/'\\\\''/g")'"
done
status=0
LANG=C.UTF-8 LC_ALL=C.UTF-8 script -qec "exec $quoted >'$log' 2>&1" /dev/null </dev/null >/dev/null 2>&1 ||
    status=$?
cat "$log"
exit "$status"
