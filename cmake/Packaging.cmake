# Debian packages, made with `cpack -G DEB` in a build configured with -DCMAKE_INSTALL_PREFIX=/usr:
#   vorn-comservice      the shared library and vorncat (install component "runtime")
#   vorn-comservice-dev  headers, the CMake package and the pkg-config file ("development")
# The runtime package's dependencies (the C and C++ runtime; no Boost library) are read from the
# binaries by dpkg-shlibdeps; the development package needs the runtime package of its version and
# nothing of Boost, since the installed headers do not include it.
set(CPACK_PACKAGE_NAME vorn-comservice)
set(CPACK_PACKAGE_VENDOR "the Vorn ComService authors")
set(CPACK_PACKAGE_CONTACT "the Vorn ComService authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "communications library: in-process, shared memory, TCP, UDP and serial sessions")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_COMPONENTS_ALL runtime development)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME vorn-comservice)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
# vorncat needs the library of its own package, which dpkg-shlibdeps must find in the staging tree.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/Platform/ComService)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME vorn-comservice-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
# The long descriptions; both packages share the synopsis above.
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
    "The shared library Vorn-Platform-ComService and the command-line tool vorncat.")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
    "Headers, the CMake package and the pkg-config file for building against Vorn-Platform-ComService.")
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)

include(CPack)
