# Libraries of the command modules, linked into velmar_core.
pkg_check_modules(VELMAR_DEPS REQUIRED IMPORTED_TARGET libgit2 libsecret-1 libcurl re2 uuid)
target_link_libraries(velmar_core PUBLIC PkgConfig::VELMAR_DEPS util)

# Local bridge, preview and web search.
# The dev-server plugin's folder in the source tree, for runs from a build directory. Given to the
# one file that needs it: an absolute path on every command line would make each checkout's
# compiler cache entries its own.
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/src/canvas_cmd.cpp PROPERTIES
  COMPILE_DEFINITIONS VELMAR_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
# The web-search tests run a TLS server of their own; the tests folder is added after this file,
# hence the deferred link at the end of the top-level directory.
function(velmar_link_test_tls)
  if(TARGET velmar_tests)
    target_link_libraries(velmar_tests PRIVATE OpenSSL::SSL)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} CALL velmar_link_test_tls)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_subdirectory(${CMAKE_CURRENT_SOURCE_DIR}/fuzz ${CMAKE_CURRENT_BINARY_DIR}/fuzz)
endif()

# The updater: minisign signatures (libsodium) and the package's gzip tar (libarchive).
pkg_check_modules(VELMAR_UPDATER_DEPS REQUIRED IMPORTED_TARGET libsodium libarchive)
target_link_libraries(velmar_core PUBLIC PkgConfig::VELMAR_UPDATER_DEPS)
