# Install rules, in two components: "runtime" (the shared library and vorncat) and "development"
# (headers, the linker's name for the library, the CMake package and the pkg-config file). The
# Debian packages are made from the same components (cmake/Packaging.cmake).
include(CMakePackageConfigHelpers)

install(TARGETS Vorn-Platform-ComService EXPORT VornComServiceTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)

# Public headers: the top folder of the library, the generated version header, and the Bases
# headers that public ones include or that an application needs to route the log records.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/Platform/ComService/
    DESTINATION ${VORN_INSTALL_INCLUDEDIR}/Platform/ComService COMPONENT development
    FILES_MATCHING PATTERN "*.h" PATTERN "Impl" EXCLUDE)
install(FILES ${PROJECT_BINARY_DIR}/include/Platform/ComService/ComServiceVersion.h
    DESTINATION ${VORN_INSTALL_INCLUDEDIR}/Platform/ComService COMPONENT development)
install(FILES
    ${PROJECT_SOURCE_DIR}/Bases/BasesExport.h
    ${PROJECT_SOURCE_DIR}/Bases/Types.h
    ${PROJECT_SOURCE_DIR}/Bases/SerialBuffer.h
    ${PROJECT_SOURCE_DIR}/Bases/SysLog.h
    DESTINATION ${VORN_INSTALL_INCLUDEDIR}/Bases COMPONENT development)

# Where a Debian system looks for a package's licence; both packages are covered by the one file.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/vorn-comservice RENAME copyright COMPONENT runtime)

install(EXPORT VornComServiceTargets NAMESPACE Vorn::
    DESTINATION ${VORN_INSTALL_CMAKEDIR} COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/VornComServiceConfig.cmake.in
    ${PROJECT_BINARY_DIR}/VornComServiceConfig.cmake
    INSTALL_DESTINATION ${VORN_INSTALL_CMAKEDIR})
# In a 0.x series a new minor version may change the interface, so only the same minor matches.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/VornComServiceConfigVersion.cmake
    COMPATIBILITY SameMinorVersion)
install(FILES
    ${PROJECT_BINARY_DIR}/VornComServiceConfig.cmake
    ${PROJECT_BINARY_DIR}/VornComServiceConfigVersion.cmake
    DESTINATION ${VORN_INSTALL_CMAKEDIR} COMPONENT development)

# The .pc file finds the prefix relative to its own folder, so the package can be installed with
# --prefix after configuring or moved; the way up is derived from the real library folder, which
# is deeper on a multiarch system (lib/x86_64-linux-gnu/pkgconfig). Absolute install folders are
# written as they are.
set(VORN_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE ${VORN_PKGCONFIG_DIR})
    set(VORN_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
else()
    file(RELATIVE_PATH VORN_PC_UP /prefix/${VORN_PKGCONFIG_DIR} /prefix)
    string(REGEX REPLACE "/$" "" VORN_PC_UP "${VORN_PC_UP}")
    set(VORN_PC_PREFIX "\${pcfiledir}/${VORN_PC_UP}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE ${CMAKE_INSTALL_${dir}})
        set(VORN_PC_${dir} ${CMAKE_INSTALL_${dir}})
    else()
        set(VORN_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
    endif()
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/cmake/vorn-comservice.pc.in
    ${PROJECT_BINARY_DIR}/vorn-comservice.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vorn-comservice.pc
    DESTINATION ${VORN_PKGCONFIG_DIR} COMPONENT development)
