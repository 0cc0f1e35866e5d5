#!/usr/bin/env bash
# Runs a GoogleTest program under Wine, and exits as the program has.
#   wine_test.sh PROGRAM [ARGUMENT...]
set -u

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

/usr/lib/wine/wine64 "$@" "--gtest_output=xml:Z:$work/report.xml"
status=$?

# Wine's server kills a process that is still there half a second after it has exited as a Windows program, which
# happens on a loaded machine. Its exit code is lost then, but its report is not. A crash gives another status.
if [ $status -eq 137 ] && grep -qs '</testsuites>' "$work/report.xml" && ! grep -q '<failure' "$work/report.xml"; then
    echo "Killed by Wine's server after its tests had passed" >&2
    status=0
fi
exit $status
