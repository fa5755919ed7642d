# Turns the build-time settings file into the header <zrk/settings.h>: strings become
# std::string_view, booleans bool, numbers long long, arrays of numbers byte arrays, and
# objects namespaces of their own.
set(ZRK_GENERATED_DIR "${PROJECT_BINARY_DIR}/generated")
set(ZRK_SETTINGS_HEADER "${ZRK_GENERATED_DIR}/zrk/settings.h")
add_custom_command(
  OUTPUT "${ZRK_SETTINGS_HEADER}"
  COMMAND "${CMAKE_COMMAND}" -DIN=${ZRK_SETTINGS_FILE} -DOUT=${ZRK_SETTINGS_HEADER}
          -P "${PROJECT_SOURCE_DIR}/cmake/generate_settings.cmake"
  DEPENDS "${ZRK_SETTINGS_FILE}" "${PROJECT_SOURCE_DIR}/cmake/generate_settings.cmake"
  COMMENT "Generating build settings header")
add_custom_target(zrk_settings_header DEPENDS "${ZRK_SETTINGS_HEADER}")
add_library(zrk_settings INTERFACE)
target_include_directories(zrk_settings INTERFACE "${ZRK_GENERATED_DIR}")
add_dependencies(zrk_settings zrk_settings_header)
