# Installation of KVX: the shared library, the public headers, the kvx tool and a CMake package
# (find_package(KVX) gives KVX::KVX64, KVX::kvx and kvx_add_bundle), plus a pkg-config file.
#
#   <prefix>/lib/libKVX64.so*                 the library (bin/ for the DLL on Windows)
#   <prefix>/include/kvx/*.h                  the public headers
#   <prefix>/bin/kvx                          the command-line tool, when it is built
#   <prefix>/lib/cmake/KVX/                   KVXConfig.cmake, KVXConfigVersion.cmake,
#                                             KVXTargets*.cmake, KVXFunctions.cmake
#   <prefix>/lib/pkgconfig/kvx.pc             pkg-config file
#   <prefix>/share/kvx/kvx-manifest.schema.json  the JSON Schema of a manifest, for editors
#   <prefix>/share/man/man1/kvx.1             the tool's manual page and bash completion
#   <prefix>/share/man/man5/kvx-manifest.5    the manifest format's page
#   <prefix>/share/bash-completion/completions/kvx
#
# lib/ is CMAKE_INSTALL_LIBDIR: lib/<multiarch> (lib/x86_64-linux-gnu) when the build is configured
# for the prefix /usr on Debian, as the Debian packages are; lib/ for any other prefix.
#
# Components: Runtime (library), Development (headers, the unversioned library link, CMake and
# pkg-config files, the manifest schema), Tool (kvx, its manual pages and completion).
# KVXPackaging.cmake makes one Debian package of each.
#
# A build with KVX_QT_VERSION=6 installs the same files under names of its own, so that it can be
# installed beside the Qt 5 build (the library keeps its file name and its one export):
#
#   <prefix>/lib/kvx-qt6/libKVX64.so*         the library
#   <prefix>/include/kvx-qt6/*.h              the public headers
#   <prefix>/bin/kvx-qt6                      the command-line tool
#   <prefix>/lib/cmake/KVX-qt6/               the CMake package (find_package(KVX) finds it too)
#   <prefix>/lib/pkgconfig/kvx-qt6.pc         pkg-config file
#   <prefix>/share/kvx-qt6/kvx-manifest.schema.json
#   <prefix>/share/man/man1/kvx-qt6.1         the manual pages and the completion, renamed
#   <prefix>/share/man/man5/kvx-qt6-manifest.5
#   <prefix>/share/bash-completion/completions/kvx-qt6

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

if(KVX_QT_VERSION STREQUAL "5")
    set(_kvxCMakeDir "${CMAKE_INSTALL_LIBDIR}/cmake/KVX")
    set(KVX_INSTALL_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
    set(KVX_TOOL_NAME "kvx${CMAKE_EXECUTABLE_SUFFIX}")
else()
    set(_kvxCMakeDir "${CMAKE_INSTALL_LIBDIR}/cmake/KVX-qt${KVX_QT_VERSION}")
    set(KVX_INSTALL_LIBDIR "${CMAKE_INSTALL_LIBDIR}/${KVX_INSTALL_NAME}")
    set(KVX_TOOL_NAME "${KVX_INSTALL_NAME}${CMAKE_EXECUTABLE_SUFFIX}")
endif()
set(KVX_INSTALL_CMAKEDIR "" CACHE STRING
    "Where the CMake package files of KVX are installed, relative to the prefix (empty: lib/cmake/KVX, lib/cmake/KVX-qt6 for Qt 6)")
mark_as_advanced(KVX_INSTALL_CMAKEDIR)
if(KVX_INSTALL_CMAKEDIR STREQUAL "")
    set(KVX_INSTALL_CMAKEDIR "${_kvxCMakeDir}")
endif()
set(KVX_INSTALL_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}/${KVX_INSTALL_NAME}")
set(KVX_INSTALL_SCHEMA "${CMAKE_INSTALL_DATADIR}/${KVX_INSTALL_NAME}/kvx-manifest.schema.json")

# The static core stays out of the export set: KVX64 links it privately and users never see it.
install(TARGETS KVX64
    EXPORT KVXTargets
    RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT Runtime
    LIBRARY DESTINATION "${KVX_INSTALL_LIBDIR}" COMPONENT Runtime NAMELINK_COMPONENT Development
    ARCHIVE DESTINATION "${KVX_INSTALL_LIBDIR}" COMPONENT Development)

file(GLOB _kvxPublicHeaders CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/include/*.h")
install(FILES ${_kvxPublicHeaders}
    DESTINATION "${KVX_INSTALL_INCLUDEDIR}"
    COMPONENT Development)
# The manifest's JSON Schema, for editors and for checks in a project's own build.
install(FILES "${PROJECT_SOURCE_DIR}/docs/kvx-manifest.schema.json"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/${KVX_INSTALL_NAME}"
    COMPONENT Development)

# The tool is not part of the export set: KVXConfig.cmake makes KVX::kvx from the installed file,
# whatever the tool links in-tree.
if(TARGET kvx AND KVX_QT_VERSION STREQUAL "5")
    install(TARGETS kvx RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT Tool)
elseif(TARGET kvx)
    # Renamed on the way in; the build tree keeps the one name the tests and bundles use.
    install(PROGRAMS "$<TARGET_FILE:kvx>" DESTINATION "${CMAKE_INSTALL_BINDIR}" RENAME "${KVX_TOOL_NAME}"
        COMPONENT Tool)
    # install(PROGRAMS) leaves the file as it is; strip it as install(TARGETS) would (cpack, or
    # cmake --install --strip).
    if(CMAKE_STRIP)
        install(CODE "
            if(CMAKE_INSTALL_DO_STRIP)
                execute_process(COMMAND \"${CMAKE_STRIP}\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${KVX_TOOL_NAME}\")
            endif()"
            COMPONENT Tool)
    endif()
endif()

# tools/ installs the manual pages man1/kvx.1 and man5/kvx-manifest.5 and the bash completion
# completions/kvx with the tool. The Qt 6 tool is kvx-qt6, so its pages and completion become
# kvx-qt6.1, kvx-qt6-manifest.5 and kvx-qt6: man and bash-completion find them by the command's
# name, and they leave the Qt 5 tool's files alone.
if(TARGET kvx AND NOT KVX_QT_VERSION STREQUAL "5")
    install(CODE "
        set(_kvxToolName \"${KVX_INSTALL_NAME}\")
        set(_kvxManDir \"${CMAKE_INSTALL_MANDIR}/man1\")
        set(_kvxCompletionDir \"${CMAKE_INSTALL_DATADIR}/bash-completion/completions\")
        include(\"${CMAKE_CURRENT_LIST_DIR}/KVXRenameToolFiles.cmake\")"
        COMPONENT Tool)
endif()

install(EXPORT KVXTargets
    NAMESPACE KVX::
    DESTINATION "${KVX_INSTALL_CMAKEDIR}"
    COMPONENT Development)

configure_package_config_file(
    "${CMAKE_CURRENT_LIST_DIR}/KVXConfig.cmake.in"
    "${PROJECT_BINARY_DIR}/package/KVXConfig.cmake"
    INSTALL_DESTINATION "${KVX_INSTALL_CMAKEDIR}"
    PATH_VARS KVX_INSTALL_INCLUDEDIR CMAKE_INSTALL_BINDIR KVX_INSTALL_SCHEMA)
# Bundles and hosts are built against the interfaces, whose slot order only changes with the
# major version. KVXConfigVersion.cmake adds the Qt major to that test.
write_basic_package_version_file(
    "${PROJECT_BINARY_DIR}/package/KVXBasicConfigVersion.cmake"
    VERSION "${PROJECT_VERSION}"
    COMPATIBILITY SameMajorVersion)
configure_file("${CMAKE_CURRENT_LIST_DIR}/KVXConfigVersion.cmake.in"
               "${PROJECT_BINARY_DIR}/package/KVXConfigVersion.cmake" @ONLY)
install(FILES
        "${PROJECT_BINARY_DIR}/package/KVXConfig.cmake"
        "${PROJECT_BINARY_DIR}/package/KVXConfigVersion.cmake"
        "${PROJECT_BINARY_DIR}/package/KVXBasicConfigVersion.cmake"
        "${CMAKE_CURRENT_LIST_DIR}/KVXFunctions.cmake"
    DESTINATION "${KVX_INSTALL_CMAKEDIR}"
    COMPONENT Development)

# pkg-config: paths are relative to the .pc file, so the same file serves `cmake --install
# --prefix` into any folder and the Debian packages.
set(_kvxPcDir "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
if(IS_ABSOLUTE "${_kvxPcDir}")
    set(KVX_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
    file(RELATIVE_PATH _kvxPcToPrefix "/root/${_kvxPcDir}" "/root")
    string(REGEX REPLACE "/$" "" _kvxPcToPrefix "${_kvxPcToPrefix}")
    set(KVX_PC_PREFIX "\${pcfiledir}/${_kvxPcToPrefix}")
endif()
set(_kvxPcLIBDIR "${KVX_INSTALL_LIBDIR}")
set(_kvxPcINCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
foreach(_kvxDir LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${_kvxPc${_kvxDir}}")
        set(KVX_PC_${_kvxDir} "${_kvxPc${_kvxDir}}")
    else()
        set(KVX_PC_${_kvxDir} "\${prefix}/${_kvxPc${_kvxDir}}")
    endif()
endforeach()
# The Qt 6 library lies in a folder of its own, which the loader does not search.
set(KVX_PC_RPATH "")
if(NOT KVX_INSTALL_LIBDIR STREQUAL CMAKE_INSTALL_LIBDIR)
    set(KVX_PC_RPATH " -Wl,-rpath,\${libdir}")
endif()
configure_file("${CMAKE_CURRENT_LIST_DIR}/kvx.pc.in" "${PROJECT_BINARY_DIR}/package/${KVX_INSTALL_NAME}.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/package/${KVX_INSTALL_NAME}.pc"
    DESTINATION "${_kvxPcDir}"
    COMPONENT Development)

include(KVXPackaging)
