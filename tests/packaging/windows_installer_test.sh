#!/usr/bin/env bash
# What the Windows installer gives a user, under Wine in a Wine prefix of its own: a silent
# install (/S) puts tidewell.exe, README.md, copyright.txt and the uninstaller in
# %LOCALAPPDATA%\Programs\tidewell, adds that folder to the user's Path (HKCU\Environment) and
# registers the uninstaller under HKCU's Uninstall key; a new `cmd /c` then finds tidewell on its
# Path; a second install adds no second Path entry; the silent uninstall leaves no file, no
# folder, no Path entry and no Uninstall key, and the user's other Path entries as they were.
# Run once with no Path of the user's and once with one of two entries; then a Path too long
# for the installer is left exactly as it was.
#
# Usage: windows_installer_test.sh <wine-run> <installer.exe> <expected output> <arguments...>
# tidewell is run from the Path with <arguments...> and must print a line holding <expected
# output>.
#
# Not shown under Wine: whether Explorer picks up the new Path on WM_SETTINGCHANGE (Wine starts
# every program with the registry's environment anyway), and the empty %TEMP%\~nsuN.tmp folder
# the uninstaller ran from, which Windows removes at the next restart.
set -euo pipefail
wine_run=$1
installer=$2
expected=$3
shift 3

prefix=$(mktemp -d)
export WINEPREFIX=$prefix
cleanup() {
  wineserver -k >/dev/null 2>&1 || true  # this prefix's server, started by this test
  rm -rf "$prefix"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Creates the prefix and starts its server with no pipe of ctest's open (scripts/wine-run).
"$wine_run" "$prefix" cmd /c exit </dev/null >/dev/null 2>&1
# Wine's programs run from the prefix's drive C:, so that cmd finds no tidewell.exe in its
# current folder (it looks there before the Path).
cd "$prefix/drive_c"
w() { wine "$@" </dev/null 2>/dev/null | tr -d '\r'; }

environment='HKCU\Environment'
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\tidewell'
# A value of a registry key as reg shows it ("    Name    REG_TYPE    value"); fails if there is none.
reg_value() {
  local out
  out=$(w reg query "$1" /v "$2") || return 1
  sed -n "s/^    $2    REG_[A-Z_]*    //p" <<<"$out"
}

local_appdata=$(w cmd /c 'echo %LOCALAPPDATA%')
folder="$local_appdata\\Programs\\tidewell"
unix_folder=$(w winepath -u "$folder")
unix_folder=${unix_folder%/}
[ -n "$local_appdata" ] && [ -n "$unix_folder" ] || fail "no %LOCALAPPDATA% in the prefix"

# The uninstaller copies itself to %TEMP% and runs from there, so that it can remove its own
# file: the command returns before it has finished. Waits up to 30 s for the folder to go.
wait_for_removal() {
  for _ in $(seq 300); do
    [ -e "$unix_folder" ] || return 0
    sleep 0.1
  done
}
found_on_path() { w cmd /c tidewell "$@" | grep -qF -- "$expected"; }

for users_path in "" 'C:\keep\one;C:\keep\two'; do
  case_name="user's Path \"$users_path\""
  if [ -n "$users_path" ]; then
    w reg add "$environment" /v Path /t REG_EXPAND_SZ /d "$users_path" /f >/dev/null
  fi

  wine "$installer" /S </dev/null >/dev/null 2>&1 || fail "$case_name: the silent install failed"
  for file in tidewell.exe README.md copyright.txt uninstall.exe; do
    [ -f "$unix_folder/$file" ] || fail "$case_name: $file not installed in $folder"
  done
  want_path=${users_path:+$users_path;}$folder
  got_path=$(reg_value "$environment" Path) || fail "$case_name: no Path after the install"
  [ "$got_path" = "$want_path" ] || fail "$case_name: Path is \"$got_path\", not \"$want_path\""
  quiet=$(reg_value "$uninstall_key" QuietUninstallString) || fail "$case_name: no Uninstall key"
  [ "$quiet" = "\"$folder\\uninstall.exe\" /S" ] || fail "$case_name: QuietUninstallString is $quiet"
  found_on_path "$@" || fail "$case_name: a new cmd does not find tidewell on its Path"

  wine "$installer" /S </dev/null >/dev/null 2>&1 || fail "$case_name: the second install failed"
  got_path=$(reg_value "$environment" Path)
  [ "$got_path" = "$want_path" ] || fail "$case_name: after a second install Path is \"$got_path\""

  wine "$folder\\uninstall.exe" /S </dev/null >/dev/null 2>&1 || fail "$case_name: the silent uninstall failed"
  wait_for_removal
  [ ! -e "$unix_folder" ] || fail "$case_name: $folder is left after the uninstall: $(ls -A "$unix_folder")"
  if [ -n "$users_path" ]; then
    got_path=$(reg_value "$environment" Path) || fail "$case_name: the user's Path went with the uninstall"
    [ "$got_path" = "$users_path" ] || fail "$case_name: after the uninstall Path is \"$got_path\""
  elif got_path=$(reg_value "$environment" Path); then
    fail "$case_name: a Path is left after the uninstall: \"$got_path\""
  fi
  if w reg query "$uninstall_key" >/dev/null; then
    fail "$case_name: the Uninstall key is left after the uninstall"
  fi
  ! found_on_path "$@" || fail "$case_name: tidewell is still found on the Path after the uninstall"
done

# A Path longer than NSIS's strings (1024 characters) could only be written back cut short: the
# installer leaves it alone (and says so), installs the files all the same, and the uninstaller
# leaves it alone too.
long_path=$(printf 'C:\\long\\entry%04d;' $(seq 60))C:\\last
w reg add "$environment" /v Path /t REG_EXPAND_SZ /d "$long_path" /f >/dev/null
wine "$installer" /S </dev/null >/dev/null 2>&1 || fail "long Path: the silent install failed"
[ -f "$unix_folder/tidewell.exe" ] || fail "long Path: tidewell.exe not installed"
[ "$(reg_value "$environment" Path)" = "$long_path" ] || fail "long Path: the install changed the user's Path"
wine "$folder\\uninstall.exe" /S </dev/null >/dev/null 2>&1 || fail "long Path: the silent uninstall failed"
wait_for_removal
[ ! -e "$unix_folder" ] || fail "long Path: $folder is left after the uninstall"
[ "$(reg_value "$environment" Path)" = "$long_path" ] || fail "long Path: the uninstall changed the user's Path"
echo "windows installer: installed, found on the Path and uninstalled cleanly"
