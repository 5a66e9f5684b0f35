# Libraries of the command modules, linked into velmar_core.
pkg_check_modules(VELMAR_DEPS REQUIRED IMPORTED_TARGET libgit2 libsecret-1 libcurl re2 uuid)
target_link_libraries(velmar_core PUBLIC PkgConfig::VELMAR_DEPS util)
