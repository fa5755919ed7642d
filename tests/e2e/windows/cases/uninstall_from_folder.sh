# The uninstallation as the list of installed programs starts it: "<installation folder>\zrk.exe
# -uninstall", here with -silent, once from elsewhere and once with the installation folder as
# the program's current folder. The demo suite's zrk.exe is the shell stand-in, so the case puts
# the Windows installer at that path first (a new file at the name; the running shell keeps its
# own). The program leaves its current folder and moves itself into a purge folder of its own
# before the installation folder is renamed; once it has ended, the purge deletes both.
# Windows renames no folder that holds a process's current folder or a running program's
# image. Wine refuses the first as Windows does (without leaving it, the rename ends in
# "Sharing violation" and the folder stays), but renames a folder that holds a running image,
# so this case cannot show that refusal: the uninstallation's unit tests make it with a
# file-system double. Here it shows that the program is moved out and purged with the rest.
# Uses the helpers of install.sh and states.sh.

case_uninstall_from_the_installation_folder_purges_all_of_it() {
  states_setup
  local current
  for current in elsewhere folder; do
    states_complete_installation
    expect_installed_suite "$states_folder" "$states_config_dir"
    cp "$win_installer" "$states_folder/zrk.exe.new"
    mv -f "$states_folder/zrk.exe.new" "$states_folder/zrk.exe"

    windows_setup=(set "ZRK_TEST_PURGE_DELAY=$states_pause&&")
    # "start /d" gives the program the folder as its current folder and leaves cmd's own
    # elsewhere (no process may be in a folder that is renamed).
    [ "$current" = folder ] && windows_setup+=(start "" /b /wait /d "$(winpath "$states_folder")")
    windows_run_to_file "$case_dir/uninstall.out" "$states_folder/zrk.exe" -uninstall -silent
    windows_setup=()
    expect_code 0 "current folder $current: the uninstallation"
    expect_text "Die Deinstallation des ZRKs war erfolgreich." "current folder $current: the uninstallation"
    grep -qF "Fehler" <<<"$out" && fail "current folder $current: the uninstallation reported an error:"$'\n'"$out"

    # At once: the folder and the program under names of the purge, the program alone in its own.
    [ ! -e "$states_folder" ] || fail "current folder $current: the installation folder was not renamed"
    local renamed=0 alone=0 folder
    for folder in "$states_folder".zrk-purge-*; do
      [ -d "$folder" ] || continue
      renamed=$((renamed + 1))
      [ "$(ls -A "$folder")" = zrk.exe ] && alone=$((alone + 1))
    done
    [ "$renamed" -eq 2 ] && [ "$alone" -eq 1 ] ||
      fail "current folder $current: purge folders $renamed, with the program alone $alone"
    states_expect_uninstalled "current folder $current" kept
    [ ! -e "$(dirname "$states_folder")" ] || fail "current folder $current: the company folder stays"
  done
}
