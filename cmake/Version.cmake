# The project's version for C++: app/version.h, written once from
# version.h.in with project(... VERSION ...), carried by velmar_version to
# everything that includes it (the bridge's about box, every --version).
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in ${PROJECT_BINARY_DIR}/generated/app/version.h @ONLY)
add_library(velmar_version INTERFACE)
target_include_directories(velmar_version INTERFACE ${PROJECT_BINARY_DIR}/generated)
