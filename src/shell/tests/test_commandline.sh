#!/bin/sh
# Every program of the station folder answers --help and --version without a display, and the two
# window programs say in Chinese that they need one when started without.
# Usage: test_commandline.sh <station folder>
set -u
dir=$1
fail=0
check() { # what, expected exit code, expected text, command...
    what=$1 code=$2 text=$3
    shift 3
    out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$@" 2>&1)
    rc=$?
    if [ "$rc" -ne "$code" ]; then
        echo "FAIL: $what: exit code $rc, not $code: $out"
        fail=1
    elif ! printf '%s' "$out" | grep -qF -- "$text"; then
        echo "FAIL: $what: no \"$text\" in: $out"
        fail=1
    else
        echo "PASS: $what"
    fi
}
for p in wharftoll dbrestore wharftoll-newstation wharftoll-import; do
    check "$p --version" 0 "$p 2." "$dir/$p" --version
    check "$p --help" 0 "用法: $p" "$dir/$p" --help
done
check "wharftoll without a display" 1 "需要图形桌面" "$dir/wharftoll"
check "dbrestore without a display" 1 "需要图形桌面" "$dir/dbrestore"
exit $fail
