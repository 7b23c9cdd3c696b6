# Installation of KVX: the shared library, the public headers, the kvx tool and a CMake package
# (find_package(KVX) gives KVX::KVX64, KVX::kvx and kvx_add_bundle), plus a pkg-config file.
#
#   <prefix>/lib/libKVX64.so*                 the library (bin/ for the DLL on Windows)
#   <prefix>/include/kvx/*.h                  the public headers
#   <prefix>/bin/kvx                          the command-line tool, when it is built
#   <prefix>/lib/cmake/KVX/                   KVXConfig.cmake, KVXConfigVersion.cmake,
#                                             KVXTargets*.cmake, KVXFunctions.cmake
#   <prefix>/lib/pkgconfig/kvx.pc             pkg-config file
#
# Components: Runtime (library), Development (headers, CMake and pkg-config files), Tool (kvx).

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KVX_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/KVX" CACHE STRING
    "Where the CMake package files of KVX are installed, relative to the prefix")
mark_as_advanced(KVX_INSTALL_CMAKEDIR)

# The static core stays out of the export set: KVX64 links it privately and users never see it.
install(TARGETS KVX64
    EXPORT KVXTargets
    RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT Runtime
    LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT Runtime NAMELINK_COMPONENT Development
    ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT Development)

file(GLOB _kvxPublicHeaders CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/include/*.h")
install(FILES ${_kvxPublicHeaders}
    DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/kvx"
    COMPONENT Development)

# The tool is not part of the export set: KVXConfig.cmake makes KVX::kvx from the installed file,
# whatever the tool links in-tree.
if(TARGET kvx)
    install(TARGETS kvx RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT Tool)
endif()

install(EXPORT KVXTargets
    NAMESPACE KVX::
    DESTINATION "${KVX_INSTALL_CMAKEDIR}"
    COMPONENT Development)

set(KVX_TOOL_NAME "kvx${CMAKE_EXECUTABLE_SUFFIX}")
configure_package_config_file(
    "${CMAKE_CURRENT_LIST_DIR}/KVXConfig.cmake.in"
    "${PROJECT_BINARY_DIR}/package/KVXConfig.cmake"
    INSTALL_DESTINATION "${KVX_INSTALL_CMAKEDIR}"
    PATH_VARS CMAKE_INSTALL_INCLUDEDIR CMAKE_INSTALL_BINDIR)
# Bundles and hosts are built against the interfaces, whose slot order only changes with the
# major version.
write_basic_package_version_file(
    "${PROJECT_BINARY_DIR}/package/KVXConfigVersion.cmake"
    VERSION "${PROJECT_VERSION}"
    COMPATIBILITY SameMajorVersion)
install(FILES
        "${PROJECT_BINARY_DIR}/package/KVXConfig.cmake"
        "${PROJECT_BINARY_DIR}/package/KVXConfigVersion.cmake"
        "${CMAKE_CURRENT_LIST_DIR}/KVXFunctions.cmake"
    DESTINATION "${KVX_INSTALL_CMAKEDIR}"
    COMPONENT Development)

# pkg-config: paths are relative to the .pc file, so the same file serves `cmake --install
# --prefix` into any folder and the Debian package.
set(_kvxPcDir "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
if(IS_ABSOLUTE "${_kvxPcDir}")
    set(KVX_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
    file(RELATIVE_PATH _kvxPcToPrefix "/root/${_kvxPcDir}" "/root")
    string(REGEX REPLACE "/$" "" _kvxPcToPrefix "${_kvxPcToPrefix}")
    set(KVX_PC_PREFIX "\${pcfiledir}/${_kvxPcToPrefix}")
endif()
foreach(_kvxDir LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${_kvxDir}}")
        set(KVX_PC_${_kvxDir} "${CMAKE_INSTALL_${_kvxDir}}")
    else()
        set(KVX_PC_${_kvxDir} "\${prefix}/${CMAKE_INSTALL_${_kvxDir}}")
    endif()
endforeach()
configure_file("${CMAKE_CURRENT_LIST_DIR}/kvx.pc.in" "${PROJECT_BINARY_DIR}/package/kvx.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/package/kvx.pc"
    DESTINATION "${_kvxPcDir}"
    COMPONENT Development)

include(KVXPackaging)
