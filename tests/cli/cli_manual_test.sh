#!/bin/sh
# kelu's manual page and bash completion: the page renders without a warning
# from man(1) and groff, and the completion offers the commands, each
# command's options, and file names where a command takes files.
#
#   cli_manual_test.sh PAGE COMPLETION
# Exit status 77 (skipped) when man or bash is missing.
set -u
page=$1
completion=$2
for tool in man bash; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "skipped: $tool not installed"
        exit 77
    fi
done
failed=0

warnings=$(LANG=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
if [ -n "$warnings" ]; then
    echo "man --warnings -l $page:"
    echo "$warnings"
    failed=1
fi
for section in NAME SYNOPSIS DESCRIPTION COMMANDS OPTIONS OUTPUT "EXIT STATUS" EXAMPLES; do
    if ! LANG=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q "^$section\$"; then
        echo "the manual page has no section $section"
        failed=1
    fi
done

folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
touch "$folder/notes.txt" "$folder/notes.kelu"
# Each case: what the completion must offer (sorted), then the words typed,
# the last one being completed.
bash --norc --noprofile -c '
    . "$1"
    cd "$2"
    failed=0
    expect() {
        local want=$1
        shift
        COMP_WORDS=("$@")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        _kelu 2>/dev/null
        local got
        got=$(printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd " " -)
        if [ "$got" != "$want" ]; then
            echo "kelu ${COMP_WORDS[*]:1}<TAB>: got \"$got\", want \"$want\""
            failed=1
        fi
    }
    expect "encode" kelu en
    expect "decode" kelu d
    expect "check" kelu ch
    expect "--fold --force" kelu encode --fo
    expect "--fold" kelu list --f
    expect "--all" kelu check --a
    expect "--bom" kelu decode --b
    expect "--replace --replace=" kelu encode --rep
    expect "notes.kelu notes.txt" kelu decode notes
    expect "notes.kelu notes.txt" kelu encode notes.txt -o no
    expect "" kelu list no
    exit $failed
' completion "$completion" "$folder" || failed=1
exit $failed
