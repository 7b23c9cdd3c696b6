# Builds the Debian package of a KVX build with CPack into a scratch folder and checks that it
# holds the library, the headers, the CMake and pkg-config files and, when built, the tool.
#
# Run with cmake -P and: KVX_BUILD_DIR, WORK_DIR, CPACK_COMMAND, DPKG_DEB, EXPECT_TOOL, QT_VERSION.
# The Qt 6 build's package is kvx-qt6, whose files lie apart from those of the kvx package.

cmake_minimum_required(VERSION 3.16)

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
execute_process(COMMAND "${CPACK_COMMAND}" -G DEB --config "${KVX_BUILD_DIR}/CPackConfig.cmake" -B "${WORK_DIR}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 600)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cpack failed (${rc}):\n${out}\n${err}")
endif()
file(GLOB packages "${WORK_DIR}/*.deb")
list(LENGTH packages count)
if(NOT count EQUAL 1)
    message(FATAL_ERROR "Expected one .deb in ${WORK_DIR}, found: ${packages}")
endif()

if(QT_VERSION STREQUAL "5")
    set(name kvx)
    set(cmakeDir KVX)
    set(library ./usr/lib/libKVX64.so.1)
    set(qtCore libqt5core5a)
else()
    set(name kvx-qt6)
    set(cmakeDir KVX-qt6)
    set(library ./usr/lib/kvx-qt6/libKVX64.so.1)
    set(qtCore libqt6core6)
endif()
execute_process(COMMAND "${DPKG_DEB}" --contents "${packages}" RESULT_VARIABLE rc OUTPUT_VARIABLE contents)
execute_process(COMMAND "${DPKG_DEB}" --field "${packages}" Package OUTPUT_VARIABLE package)
execute_process(COMMAND "${DPKG_DEB}" --field "${packages}" Depends OUTPUT_VARIABLE depends)
string(STRIP "${package}" package)
if(NOT package STREQUAL name)
    message(FATAL_ERROR "The package is called ${package}, not ${name}")
endif()
set(expected ./usr/include/${name}/IKVXFacade.h ./usr/include/${name}/KVXBundle.h ${library}
             /cmake/${cmakeDir}/KVXConfig.cmake /cmake/${cmakeDir}/KVXConfigVersion.cmake
             /cmake/${cmakeDir}/KVXTargets.cmake /cmake/${cmakeDir}/KVXFunctions.cmake
             /pkgconfig/${name}.pc)
if(EXPECT_TOOL)
    list(APPEND expected ./usr/bin/${name})
endif()
foreach(path IN LISTS expected)
    string(FIND "${contents}" "${path}" found)
    if(found EQUAL -1)
        message(FATAL_ERROR "The package lacks ${path}:\n${contents}")
    endif()
endforeach()
# Nothing where the other Qt's package puts its files, so that both can be installed at once.
if(QT_VERSION STREQUAL "5")
    set(otherPaths ./usr/include/kvx-qt6/ ./usr/lib/kvx-qt6/ ./usr/bin/kvx-qt6 /cmake/KVX-qt6/
                   /pkgconfig/kvx-qt6.pc)
else()
    set(otherPaths ./usr/include/kvx/ ./usr/lib/libKVX64 "./usr/bin/kvx\n" /cmake/KVX/ /pkgconfig/kvx.pc)
endif()
foreach(path IN LISTS otherPaths)
    string(FIND "${contents}\n" "${path}" found)
    if(NOT found EQUAL -1)
        message(FATAL_ERROR "The package holds ${path}, a path of the other Qt's package:\n${contents}")
    endif()
endforeach()
# Nothing of the tests or examples: only KVX's own components.
foreach(stray .manifest kvx_core consumer)
    string(FIND "${contents}" "${stray}" found)
    if(NOT found EQUAL -1)
        message(FATAL_ERROR "The package holds ${stray}:\n${contents}")
    endif()
endforeach()
string(FIND "${depends}" "${qtCore}" found)
if(found EQUAL -1)
    message(FATAL_ERROR "The package does not depend on ${qtCore}: ${depends}")
endif()
# Nothing of the other Qt.
string(REGEX MATCHALL "(libqt[56]core[56]a?|qtbase5-dev|qt6-base-dev)" qtPackages "${depends}")
foreach(qtPackage IN LISTS qtPackages)
    if(NOT qtPackage MATCHES "qt${QT_VERSION}|qtbase${QT_VERSION}")
        message(FATAL_ERROR "The Qt ${QT_VERSION} package depends on ${qtPackage}: ${depends}")
    endif()
endforeach()
