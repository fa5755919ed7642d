# The command line of the Windows installer: version block, help, usage.

case_version_block_matches_the_host_build() {
  host_run "$host_installer" -v
  expect_code 0 "host -v"
  local expected="$out"
  windows_run "$win_installer" -v
  expect_code 0 "-v"
  [ "$out" = "$expected" ] || fail "-v differs from the host's:"$'\n'"$(diff <(echo "$expected") <(echo "$out"))"
}

case_help_ends_with_0() {
  windows_run "$win_installer" -h
  expect_code 0 "-h"
  expect_text "-extract" "-h"
}

case_unknown_option_shows_the_usage_and_ends_with_2() {
  windows_run "$win_installer" --gibt-es-nicht
  expect_code 2 "an unknown option"
  expect_text "-extract" "the usage text"
}

# The console's code pages are the caller's: what the shell had before the run is back after it.
# Wine gives a console only to a terminal, so the run gets a pseudo-terminal from script(1).
case_console_code_page_is_restored() {
  local exe
  exe=$(winpath "$win_installer")
  local shown
  shown=$(script -qec "$(printf '%q ' "$wine" cmd /c 'chcp 850 >nul&&' "$exe" -v '>nul&&' chcp)" /dev/null \
    </dev/null | tr -d '\r')
  grep -q "Active code page: 850" <<<"$shown" ||
    fail "after the run the console's code page is not 850 again:"$'\n'"$shown"
}

# The usage in a real console (Wine's cmd on a pseudo-terminal, code page 850 as a German
# Windows has it): the console is switched to UTF-8 before the usage is written, and its code
# page is the caller's again afterwards.
case_usage_shows_umlauts_in_a_console() {
  local exe
  exe=$(winpath "$win_installer")
  local shown
  shown=$(script -qec "$(printf '%q ' "$wine" cmd /c 'chcp 850 >nul&' "$exe" -h '&' "$exe" --gibt-es-nicht '&' chcp)" \
    /dev/null </dev/null | tr -d '\r')
  local word
  for word in "nächstes" "für" "Übergangsphase" "unbekannte Option"; do
    grep -qF "$word" <<<"$shown" || fail "the console shows no \"$word\":"$'\n'"$shown"
  done
  grep -qF "Ã" <<<"$shown" && fail "the console shows UTF-8 read as another code page:"$'\n'"$shown"
  grep -q "Active code page: 850" <<<"$shown" ||
    fail "after the runs the console's code page is not 850 again:"$'\n'"$shown"
}

# Every mode's output redirected to a file: plain lines (CR LF line ends), no escape sequence,
# no carriage return that redraws a line.
case_every_mode_writes_plain_lines_to_a_file() {
  : >"$case_dir/stop"
  mkdir -p "$case_dir/temp"
  windows_setup=(set "ZRK_SHELL_STOP_FILE=$(winpath "$case_dir/stop")&&" set "TEMP=$(winpath "$case_dir/temp")&&"
    set "TMP=$(winpath "$case_dir/temp")&&")
  local -a runs=("0 -v" "0 -h" "2 --gibt-es-nicht" "0 -test -extract=$(winpath "$case_dir/auszug")"
    "0 -test -portable" "0 -uninstall")
  local run want
  for run in "${runs[@]}"; do
    want=${run%% *}
    # shellcheck disable=SC2086
    windows_run_to_file "$case_dir/run.out" "$win_installer" ${run#* }
    expect_code "$want" "${run#* }"
    python3 - "$case_dir/run.out" "${run#* }" <<'PY' || fail "$(head -c 2000 "$case_dir/run.out" | cat -A)"
import sys
data = open(sys.argv[1], "rb").read()
if b"\x1b" in data:
    sys.exit(f"{sys.argv[2]}: an escape sequence in the file")
if b"\r" in data.replace(b"\r\n", b""):
    sys.exit(f"{sys.argv[2]}: a redraw in the file")
PY
  done
  windows_setup=()
}
