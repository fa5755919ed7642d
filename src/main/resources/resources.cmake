# The Windows executable's resources: the version record and the application manifest
# (no elevation requested; the installer checks administrator rights itself; UTF-8 as the
# process code page). Included by src/main/CMakeLists.txt in the scope of zrk-installer.
if(WIN32)
  enable_language(RC)
  # The record's values come from the build settings, so that they have one home.
  file(READ "${ZRK_SETTINGS_FILE}" _zrk_settings_json)
  string(JSON ZRK_RC_INSTALLER_VERSION GET "${_zrk_settings_json}" installerVersion)
  string(JSON ZRK_RC_PRODUCT_VERSION GET "${_zrk_settings_json}" zrkVersion)
  string(JSON ZRK_RC_MAKER GET "${_zrk_settings_json}" makerName)
  string(JSON ZRK_RC_RIGHTS GET "${_zrk_settings_json}" rightsNotice)
  string(TIMESTAMP _zrk_year "%Y" UTC)
  string(REPLACE "{year}" "${_zrk_year}" ZRK_RC_RIGHTS "${ZRK_RC_RIGHTS}")

  # Numeric forms: "1.1.3" -> 1,1,3,0 and "2026-4-0108" -> 2026,4,108,0.
  string(REGEX MATCHALL "[0-9]+" _zrk_file_parts "${ZRK_RC_INSTALLER_VERSION}")
  string(REGEX MATCHALL "[0-9]+" _zrk_product_parts "${ZRK_RC_PRODUCT_VERSION}")
  foreach(_zrk_list _zrk_file_parts _zrk_product_parts)
    set(_zrk_numbers "")
    foreach(_zrk_part IN LISTS ${_zrk_list})
      math(EXPR _zrk_part "${_zrk_part} + 0")  # drops leading zeros
      list(APPEND _zrk_numbers ${_zrk_part})
    endforeach()
    list(LENGTH _zrk_numbers _zrk_count)
    while(_zrk_count LESS 4)
      list(APPEND _zrk_numbers 0)
      math(EXPR _zrk_count "${_zrk_count} + 1")
    endwhile()
    list(SUBLIST _zrk_numbers 0 4 _zrk_numbers)
    list(JOIN _zrk_numbers "," ${_zrk_list}_rc)
    list(JOIN _zrk_numbers "." ${_zrk_list}_dotted)
  endforeach()
  set(ZRK_RC_FILE_VERSION_NUMBERS "${_zrk_file_parts_rc}")
  set(ZRK_RC_FILE_VERSION "${_zrk_file_parts_dotted}")
  set(ZRK_RC_PRODUCT_VERSION_NUMBERS "${_zrk_product_parts_rc}")

  configure_file("${CMAKE_CURRENT_LIST_DIR}/version.rc.in" "${CMAKE_CURRENT_BINARY_DIR}/zrk-installer-version.rc" @ONLY)
  target_sources(zrk-installer PRIVATE
    "${CMAKE_CURRENT_BINARY_DIR}/zrk-installer-version.rc"
    "${CMAKE_CURRENT_LIST_DIR}/manifest.rc")
  set_property(SOURCE "${CMAKE_CURRENT_LIST_DIR}/manifest.rc" APPEND PROPERTY
    OBJECT_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/zrk-installer.manifest")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${ZRK_SETTINGS_FILE}")
endif()
