# The shipped executables: stripped, and byte for byte the same for the same commit and settings,
# whatever folder they are built in and whenever (scripts/check-reproducible.sh compares).

# The one date a build uses (the demo payload's time stamps, the year of the rights notice):
# SOURCE_DATE_EPOCH when it is set, else the time of the checked-out commit.
if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  execute_process(COMMAND git log -1 --format=%ct
                  WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
                  OUTPUT_VARIABLE zrk_commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE zrk_git_result ERROR_QUIET)
  if(zrk_git_result EQUAL 0 AND zrk_commit_time MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} "${zrk_commit_time}")
  endif()
endif()
set(ZRK_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")

# Release executables carry no symbols or debug sections (the static libraries bring theirs).
# Stripping happens at link time, before the payload is appended behind the image.
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  set(zrk_strip_default ON)
else()
  set(zrk_strip_default OFF)
endif()
option(ZRK_STRIP "Link executables without symbols and debug sections" ${zrk_strip_default})
if(ZRK_STRIP)
  add_link_options(-s)
endif()

# No source or build folder in the objects (__FILE__, debug information with the compiler's
# working folder, which is the build folder itself). The build folder's map comes last, so it
# wins for a build folder inside the sources.
add_compile_options("-ffile-prefix-map=${PROJECT_SOURCE_DIR}=." "-ffile-prefix-map=${PROJECT_BINARY_DIR}=.")

# Archives without time stamps, owners and modes.
foreach(lang C CXX)
  set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcD <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qD <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_FINISH "<CMAKE_RANLIB> -D <TARGET>")
endforeach()

# A PE image's header time stamp is zero instead of the link time.
if(WIN32)
  add_link_options(LINKER:--no-insert-timestamp)
endif()
