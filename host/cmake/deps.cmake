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

# html2canvas for the inspector script, served by the local bridge: the npm package that the
# repository's lock file pins, embedded so that a previewed page loads nothing from outside the
# machine. `npm ci` at the repository root (scripts/setup.sh) puts it in place.
set(VELMAR_HTML2CANVAS "${CMAKE_CURRENT_SOURCE_DIR}/../node_modules/html2canvas/dist/html2canvas.min.js"
  CACHE FILEPATH "html2canvas.min.js that the local bridge serves")
if(NOT EXISTS "${VELMAR_HTML2CANVAS}")
  message(FATAL_ERROR "html2canvas is missing at ${VELMAR_HTML2CANVAS}: run `npm ci` at the repository root first")
endif()
set(H2C_ASM "${CMAKE_CURRENT_BINARY_DIR}/html2canvas_blob.S")
file(WRITE ${H2C_ASM}.in "  .section .rodata\n  .global velmar_html2canvas_begin\n  .type velmar_html2canvas_begin, @object\n  .balign 16\nvelmar_html2canvas_begin:\n  .incbin \"${VELMAR_HTML2CANVAS}\"\n  .global velmar_html2canvas_end\nvelmar_html2canvas_end:\n  .byte 0\n  .section .note.GNU-stack,\"\",@progbits\n")
configure_file(${H2C_ASM}.in ${H2C_ASM} COPYONLY)
set_source_files_properties(${H2C_ASM} PROPERTIES OBJECT_DEPENDS "${VELMAR_HTML2CANVAS}")
target_sources(velmar_core PRIVATE ${H2C_ASM})
