#!/usr/bin/env bash
# The Windows program end to end: `tidewell.exe generate` under Wine against the Linux sandbox on
# loopback, and the same command of the Linux build against the same sandbox; the two report
# files must be the same byte for byte, and both runs must succeed.
#
#   tests/windows/report_under_wine.sh <linux build folder> <windows build folder>
#
# The sandbox's CA is given to the Windows program as CURL_CA_BUNDLE (a CA file trusted alone,
# checked by the program's own chain check under Wine), its origins are the sandbox's loopback
# ones. Settings come from the environment, which Wine hands on to the Windows process; paths
# are given in Windows form (winepath).
set -euo pipefail
linux_build=$(cd "$1" && pwd)
windows_build=$(cd "$2" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
exe=$windows_build/tidewell.exe
[ -x "$linux_build/tidewell" ] || { echo "report_under_wine: $linux_build/tidewell not built" >&2; exit 1; }
[ -f "$exe" ] || { echo "report_under_wine: $exe not built" >&2; exit 1; }

scratch=$(mktemp -d)
sandbox_pid=
cleanup() {
  if [ -n "$sandbox_pid" ]; then kill "$sandbox_pid" 2>/dev/null || true; wait "$sandbox_pid" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

"$linux_build/sandbox/tidewell-sandbox" serve --dir "$scratch/sandbox" --persons 200 --seed 7 \
  >"$scratch/sandbox.out" 2>"$scratch/sandbox.err" &
sandbox_pid=$!
for _ in $(seq 1 100); do
  grep -qx READY "$scratch/sandbox.out" 2>/dev/null && break
  sleep 0.1
done
grep -qx READY "$scratch/sandbox.out" || { echo "report_under_wine: the sandbox did not start" >&2; cat "$scratch/sandbox.err" >&2; exit 1; }
set -a
# shellcheck source=/dev/null
. "$scratch/sandbox/env"
set +a
export CHURCH_PASSWORD=sandbox-password TIDEWELL_LOG=warn
unset SSL_CERT_FILE SSL_CERT_DIR

mkdir -p "$scratch/linux" "$scratch/windows"
(cd "$scratch" && WORKING_PATH="$scratch/linux" CURL_CA_BUNDLE="$SANDBOX_DIR/ca.pem" \
  "$linux_build/tidewell" generate >"$scratch/linux.out" 2>"$scratch/linux.err") ||
  { echo "report_under_wine: the Linux run failed" >&2; cat "$scratch/linux.err" >&2; exit 1; }

prefix=$windows_build/wine-prefix
"$root/scripts/wine-run" "$prefix" cmd /c exit
win_path() { WINEPREFIX=$prefix WINEDEBUG=-all winepath -w "$1" 2>/dev/null; }
status=0
(cd "$scratch" && WORKING_PATH=$(win_path "$scratch/windows") CURL_CA_BUNDLE=$(win_path "$SANDBOX_DIR/ca.pem") \
  "$root/scripts/wine-run" "$prefix" "$exe" generate </dev/null >"$scratch/windows.out" 2>"$scratch/windows.err") || status=$?
if [ "$status" -ne 0 ]; then
  echo "report_under_wine: tidewell.exe generate ended with status $status" >&2
  cat "$scratch/windows.out" "$scratch/windows.err" >&2
  exit 1
fi

linux_report=$(ls "$scratch/linux/reports/"*.json)
windows_report=$(ls "$scratch/windows/reports/"*.json)
[ "$(basename "$linux_report")" = "$(basename "$windows_report")" ] ||
  { echo "report_under_wine: different report dates: $linux_report $windows_report" >&2; exit 1; }
cmp "$linux_report" "$windows_report" ||
  { echo "report_under_wine: the reports differ" >&2; diff <(tr ',' '\n' <"$linux_report") <(tr ',' '\n' <"$windows_report") | head -20 >&2; exit 1; }
# What was printed is the same report too (the Windows console writes \n as it is given).
cmp <(grep -v '^Starting tidewell' "$scratch/linux.out") <(tr -d '\r' <"$scratch/windows.out" | grep -v '^Starting tidewell') ||
  { echo "report_under_wine: the printed reports differ" >&2; exit 1; }
echo "report_under_wine: the Windows and Linux builds wrote the same report ($(basename "$linux_report"), $(wc -c <"$linux_report") bytes)"
