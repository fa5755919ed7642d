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
