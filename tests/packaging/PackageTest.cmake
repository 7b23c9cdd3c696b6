# Builds the Debian package of a KVX build with CPack into a scratch folder and checks that it
# holds the library, the headers, the CMake and pkg-config files and, when built, the tool.
#
# Run with cmake -P and: KVX_BUILD_DIR, WORK_DIR, CPACK_COMMAND, DPKG_DEB, EXPECT_TOOL.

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

execute_process(COMMAND "${DPKG_DEB}" --contents "${packages}" RESULT_VARIABLE rc OUTPUT_VARIABLE contents)
execute_process(COMMAND "${DPKG_DEB}" --field "${packages}" Depends OUTPUT_VARIABLE depends)
set(expected ./usr/include/kvx/IKVXFacade.h ./usr/include/kvx/KVXBundle.h ./usr/lib/libKVX64.so.1
             /cmake/KVX/KVXConfig.cmake /cmake/KVX/KVXConfigVersion.cmake /cmake/KVX/KVXTargets.cmake
             /cmake/KVX/KVXFunctions.cmake /pkgconfig/kvx.pc)
if(EXPECT_TOOL)
    list(APPEND expected ./usr/bin/kvx ./usr/share/man/man1/kvx.1
         ./usr/share/bash-completion/completions/kvx)
endif()
foreach(path IN LISTS expected)
    string(FIND "${contents}" "${path}" found)
    if(found EQUAL -1)
        message(FATAL_ERROR "The package lacks ${path}:\n${contents}")
    endif()
endforeach()
# Nothing of the tests or examples: only KVX's own components.
foreach(stray .manifest kvx_core consumer)
    string(FIND "${contents}" "${stray}" found)
    if(NOT found EQUAL -1)
        message(FATAL_ERROR "The package holds ${stray}:\n${contents}")
    endif()
endforeach()
string(FIND "${depends}" "libqt5core5a" found)
if(found EQUAL -1)
    message(FATAL_ERROR "The package does not depend on Qt Core: ${depends}")
endif()
