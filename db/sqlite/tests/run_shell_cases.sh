#!/bin/sh
# Runs the shell cases through the sqlite3 shell with the extension loaded and
# compares the output with the expected one. Errors go to the same stream, as
# "error: <message>" whatever the shell's version calls them.
#   run_shell_cases.sh SQLITE3 EXTENSION CASES EXPECTED
set -eu
sqlite3=$1 extension=$2 cases=$3 expected=$4
actual=$("$sqlite3" -batch -cmd ".load '$extension'" :memory: <"$cases" 2>&1 |
    sed -E 's/^(Runtime error|Parse error|Error)( near line [0-9]+)?: /error: /') || true
if [ "$actual" != "$(cat "$expected")" ]; then
    echo "the sqlite3 shell's output differs from $expected:"
    printf '%s\n' "$actual" | diff -u "$expected" - || true
    exit 1
fi
echo "$(grep -c . "$expected") lines of output, as expected"
