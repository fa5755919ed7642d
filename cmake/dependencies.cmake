# Third-party libraries: Debian's -dev packages on the host; the Windows toolchain file points
# the same find_package calls at the cross-built copies.
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(fmt REQUIRED)
find_package(PkgConfig)
if(PkgConfig_FOUND)
  pkg_check_modules(ISAL IMPORTED_TARGET libisal)
endif()
if(ZRK_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()

# Local HTTP(S) test servers: cpp-httplib (header-only) where it is installed, the host build.
if(ZRK_BUILD_TESTS AND PkgConfig_FOUND)
  pkg_check_modules(CPP_HTTPLIB IMPORTED_TARGET cpp-httplib)
endif()

# zrk_use_test_servers(<test target> [extra libraries...]): links cpp-httplib (and the extras)
# and defines ZRK_HAVE_HTTPLIB when both the target and cpp-httplib exist; elsewhere the
# server tests are left out.
function(zrk_use_test_servers target)
  if(TARGET ${target} AND TARGET PkgConfig::CPP_HTTPLIB)
    target_link_libraries(${target} PRIVATE PkgConfig::CPP_HTTPLIB ${ARGN})
    target_compile_definitions(${target} PRIVATE ZRK_HAVE_HTTPLIB)
  endif()
endfunction()
