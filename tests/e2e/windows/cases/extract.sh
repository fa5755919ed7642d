# Extract mode of the Windows installer, against the host build's tree for the same payload.

case_extract_of_the_embedded_demo_suite_matches_the_host_build() {
  windows_run "$win_installer" -silent -test "-extract=$(winpath "$case_dir/extract")"
  expect_code 0 "-extract"
  expect_host_tree "$case_dir/extract"
}

case_extract_into_a_folder_with_umlauts_and_a_blank() {
  local target="$case_dir/Praxis Müller/Größe ß/extract"
  windows_run "$win_installer" -silent -test "-extract=$(winpath "$target")"
  expect_code 0 "-extract into a folder with umlauts"
  expect_host_tree "$target"
  local names
  names=$(cd "$case_dir" && find . -mindepth 1 -maxdepth 1 -name 'Praxis*' -printf '%f|')
  [ "$names" = "Praxis Müller|" ] || fail "the folders written are not just \"Praxis Müller\": $names"
}

# Deeper than MAX_PATH (260 characters): the nested folder's own path is past it before the
# suite's folders add to it.
case_extract_into_a_folder_nested_past_260_characters() {
  local target="$case_dir" part
  for part in 1 2 3 4 5 6 7; do target="$target/Praxisordner-mit-einem-langen-Namen-$part"; done
  local windows_target
  windows_target=$(winpath "$target/extract")
  [ "${#windows_target}" -gt 260 ] || fail "the test folder is only ${#windows_target} characters long"
  windows_run "$win_installer" -silent -test "-extract=$windows_target"
  expect_code 0 "-extract into a long path"
  expect_host_tree "$target/extract"
}
