# Cross-compiles KVX, or a project that uses KVX, for 64-bit Windows with Debian's mingw-w64
# (posix thread model: std::thread and std::mutex are needed) and runs what it builds under Wine:
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/Windows-mingw-w64.cmake \
#         -DCMAKE_PREFIX_PATH=<Qt 5.15 for Windows, as scripts/windows-deps builds it>
#
# Tests, test discovery and the tools the build runs (kvx encrypt) go through
# CMAKE_CROSSCOMPILING_EMULATOR, scripts/wine-run, which finds the DLLs of Qt and of the compiler's
# runtime through the folders named here.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_kvxCross x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_kvxCross}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_kvxCross}-g++-posix)
set(CMAKE_RC_COMPILER ${_kvxCross}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${_kvxCross})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Qt and GoogleTest for Windows come from prefixes of their own (CMAKE_PREFIX_PATH).
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# The folders of the DLLs that every program built here needs: the compiler's runtime
# (libstdc++, libgcc, winpthread) and whatever bin/ the prefixes have (Qt5Core.dll).
set(_kvxDllFolders)
foreach(_kvxDll libstdc++-6.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${_kvxDll}
                    OUTPUT_VARIABLE _kvxDllPath OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(IS_ABSOLUTE "${_kvxDllPath}")
        get_filename_component(_kvxDllFolder "${_kvxDllPath}" DIRECTORY)
        list(APPEND _kvxDllFolders "${_kvxDllFolder}")
    endif()
endforeach()
foreach(_kvxPrefix IN LISTS CMAKE_PREFIX_PATH)
    if(IS_DIRECTORY "${_kvxPrefix}/bin")
        list(APPEND _kvxDllFolders "${_kvxPrefix}/bin")
    endif()
endforeach()
list(REMOVE_DUPLICATES _kvxDllFolders)
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run")
foreach(_kvxDllFolder IN LISTS _kvxDllFolders)
    list(APPEND CMAKE_CROSSCOMPILING_EMULATOR "--dlls=${_kvxDllFolder}")
endforeach()
