# Libraries of the command modules, linked into velmar_core.
pkg_check_modules(VELMAR_DEPS REQUIRED IMPORTED_TARGET libgit2 libsecret-1 libcurl re2 uuid)
target_link_libraries(velmar_core PUBLIC PkgConfig::VELMAR_DEPS util)

# Local bridge, preview and web search.
# The dev-server plugin's folder in the source tree, for runs from a build directory.
target_compile_definitions(velmar_core PRIVATE
  VELMAR_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_subdirectory(${CMAKE_CURRENT_SOURCE_DIR}/fuzz ${CMAKE_CURRENT_BINARY_DIR}/fuzz)
endif()
