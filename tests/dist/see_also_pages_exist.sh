#!/bin/sh
# Every page that the SEE ALSO of a manual page names is one of ours or is installed here:
# a reader who follows the reference finds the page.
# Usage: see_also_pages_exist.sh page.1...
status=0
for page in "$@"; do
    names=$(sed -n '/^\.SH SEE ALSO/,/^\.SH [^S]/p' "$page" | sed -n 's/^\.BR \([^ ]*\) (\([0-9]\)).*/\1.\2/p' | sed 's/\\-/-/g')
    [ -n "$names" ] || { echo "$page: no SEE ALSO references found"; status=1; }
    for name in $names; do
        case ${name%.*} in scrivolt|scrivolt-convert) continue ;; esac
        if ! man -w "${name##*.}" "${name%.*}" > /dev/null 2>&1; then
            echo "$page: SEE ALSO names ${name%.*}(${name##*.}), which is not installed"
            status=1
        fi
    done
done
exit $status
