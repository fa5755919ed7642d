# zrk_embed_payload(<target>): appends the signed payload "files/payload.tar.gz" and its
# signature to the installer executable after every link.
#
# Which payload: ZRK_PAYLOAD_FILE (with ZRK_PAYLOAD_SIGNATURE, default <file>.minisig) embeds a
# given release payload; when it is empty, a demo suite of ZRK_DEMO_PAYLOAD_SIZE bytes is
# generated at build time with the stand-in shell and signed with ZRK_PAYLOAD_SIGNING_KEY (the
# development key that the default build settings trust). A copy of the installer without the
# payload stays beside it as "<name>-unembedded<suffix>"; `zrk-payload embed` puts any payload
# into such a copy.
set(ZRK_PAYLOAD_FILE "" CACHE FILEPATH "Payload (payload.tar.gz) to embed; empty: a demo suite built at build time")
set(ZRK_PAYLOAD_SIGNATURE "" CACHE FILEPATH "Signature file of ZRK_PAYLOAD_FILE; empty: <file>.minisig")
set(ZRK_PAYLOAD_SIGNING_KEY "${PROJECT_SOURCE_DIR}/settings/dev-keys/minisign-dev-prod.key" CACHE FILEPATH
    "Unencrypted minisign secret key that signs the demo payload")
set(ZRK_DEMO_PAYLOAD_SIZE "4000000" CACHE STRING "Unpacked size in bytes of the demo suite")
set(ZRK_DEMO_PAYLOAD_SEED "1" CACHE STRING "Seed of the demo suite's generated content")
set(ZRK_PAYLOAD_TOOL "" CACHE FILEPATH
    "zrk-payload executable that runs on the build machine (cross builds without an emulator)")

function(_zrk_payload_tool out)
  if(ZRK_PAYLOAD_TOOL)
    set(${out} "${ZRK_PAYLOAD_TOOL}" PARENT_SCOPE)
  else()
    # A target name: CMake substitutes its path (and prepends a cross-compiling emulator).
    set(${out} zrk-payload PARENT_SCOPE)
  endif()
endfunction()

# The custom target zrk_payload_files and the variables ZRK_EMBED_PAYLOAD/ZRK_EMBED_SIGNATURE.
function(_zrk_payload_files)
  if(ZRK_PAYLOAD_FILE)
    set(signature "${ZRK_PAYLOAD_SIGNATURE}")
    if(NOT signature)
      set(signature "${ZRK_PAYLOAD_FILE}.minisig")
    endif()
    add_custom_target(zrk_payload_files)
    set(ZRK_EMBED_PAYLOAD "${ZRK_PAYLOAD_FILE}" PARENT_SCOPE)
    set(ZRK_EMBED_SIGNATURE "${signature}" PARENT_SCOPE)
    return()
  endif()
  _zrk_payload_tool(tool)
  set(dir "${PROJECT_BINARY_DIR}/payload/demo")
  set(payload "${dir}/payload.tar.gz")
  set(timestamp "")
  if(ZRK_SOURCE_DATE_EPOCH)
    set(timestamp --timestamp ${ZRK_SOURCE_DATE_EPOCH})
  endif()
  add_custom_command(
    OUTPUT "${payload}" "${payload}.minisig"
    COMMAND "${CMAKE_COMMAND}" -E rm -rf "${dir}/suite"
    COMMAND ${tool} demo --size ${ZRK_DEMO_PAYLOAD_SIZE} --seed ${ZRK_DEMO_PAYLOAD_SEED}
            --out "${dir}/suite" --shell "$<TARGET_FILE:zrk-shell>"
    COMMAND ${tool} build --key "${ZRK_PAYLOAD_SIGNING_KEY}" ${timestamp} --out "${payload}" "${dir}/suite"
    COMMAND "${CMAKE_COMMAND}" -E rm -rf "${dir}/suite"
    DEPENDS zrk-payload zrk-shell "${ZRK_PAYLOAD_SIGNING_KEY}"
    COMMENT "Building the signed demo payload"
    VERBATIM)
  add_custom_target(zrk_payload_files DEPENDS "${payload}" "${payload}.minisig")
  set(ZRK_EMBED_PAYLOAD "${payload}" PARENT_SCOPE)
  set(ZRK_EMBED_SIGNATURE "${payload}.minisig" PARENT_SCOPE)
endfunction()

function(zrk_embed_payload target)
  _zrk_payload_files()
  _zrk_payload_tool(tool)
  add_dependencies(${target} zrk_payload_files)
  # A new payload relinks the installer, which embeds it again.
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${ZRK_EMBED_PAYLOAD}" "${ZRK_EMBED_SIGNATURE}")
  set(unembedded "$<TARGET_FILE_DIR:${target}>/$<TARGET_FILE_BASE_NAME:${target}>-unembedded$<TARGET_FILE_SUFFIX:${target}>")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" -E copy "$<TARGET_FILE:${target}>" "${unembedded}"
    COMMAND ${tool} embed "$<TARGET_FILE:${target}>" "${ZRK_EMBED_PAYLOAD}" "${ZRK_EMBED_SIGNATURE}"
    COMMENT "Embedding the payload into ${target}"
    VERBATIM)
endfunction()
