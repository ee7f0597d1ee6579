#!/usr/bin/env bash
# Runs a QtTest program as one CTest entry:
#   qtest_entry.sh [--except NAME...] -- PROGRAM [ARGUMENT...]
# It exits 77, which CTest takes for a skip, when the program passed but
# skipped something, and the program's own status otherwise: a failure always
# shows as a failure, even next to a skip (CTest's skip pattern would hide it).
#
# --except runs every test function but the NAMEs, which other entries run:
# a function, or one row of it as "function:tag". A NAME that the program
# does not have is an error, so that a renamed function is not lost.
#
# The program gets LD_PRELOAD from KORVANE_TEST_PRELOAD, so that a preloaded
# fault shim stands in front of the program only, not of this script.
set -uo pipefail

except=()
if [ "${1:-}" = --except ]; then
    shift
    while [ $# -gt 0 ] && [ "$1" != -- ]; do
        except+=("$1")
        shift
    done
    shift
elif [ "${1:-}" = -- ]; then
    shift
fi
program=$1
shift

listing() { env -u KORVANE_FAULTS_LACKING "$program" "$@"; }

is_excepted() {
    local name
    for name in "${except[@]}"; do
        [ "$name" = "$1" ] && return 0
    done
    return 1
}

selected=()
if [ ${#except[@]} -gt 0 ]; then
    functions=$(listing -functions) || {
        echo "cannot list the test functions of $program" >&2
        exit 1
    }
    tags=$(listing -datatags) || {
        echo "cannot list the data rows of $program" >&2
        exit 1
    }
    class=$(head -n 1 <<<"$tags" | cut -d ' ' -f 1)
    found=()
    while read -r function; do
        function=${function%"()"}
        [ -n "$function" ] || continue
        if is_excepted "$function"; then
            found+=("$function")
            continue
        fi
        rows=()
        split=false
        while IFS= read -r line; do
            tag=${line#"$class $function"}
            [ "$tag" != "$line" ] && [ "${tag:0:1}" = " " ] || continue
            tag=${tag:1}
            if is_excepted "$function:$tag"; then
                found+=("$function:$tag")
                split=true
            else
                rows+=("$function:$tag")
            fi
        done <<<"$tags"
        if $split; then
            selected+=("${rows[@]}")
        else
            selected+=("$function")
        fi
    done <<<"$functions"
    for name in "${except[@]}"; do
        printf '%s\n' "${found[@]}" | grep -qxF -- "$name" || {
            echo "$program has no test function or row \"$name\"" >&2
            exit 1
        }
    done
    if [ ${#selected[@]} -eq 0 ]; then
        echo "every test function of $program runs in an entry of its own"
        exit 0
    fi
fi

log=$(mktemp)
trap 'rm -f "$log"' EXIT
if [ -n "${KORVANE_TEST_PRELOAD:-}" ]; then
    export LD_PRELOAD=$KORVANE_TEST_PRELOAD
fi
"$program" "${selected[@]}" "$@" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
unset LD_PRELOAD
if [ "$status" -ne 0 ]; then
    [ "$status" -eq 77 ] && exit 1
    exit "$status"
fi
grep -q '^SKIP   : ' "$log" && exit 77
exit 0
