# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) on the files staged for the Debian packages, before they
# are packed: what Debian wants in every package beside the installed files. KVXPackaging.cmake
# passes the CPACK_KVX_* variables.
#
#   usr/share/doc/<package>/copyright             cmake/debian/copyright (machine-readable)
#   usr/share/doc/<package>/changelog.Debian.gz   cmake/debian/changelog, gzip -9n
#   usr/share/man/**                              compressed with gzip -9n
#   usr/share/lintian/overrides/<package>         cmake/debian/lintian-overrides, then
#                                                 cmake/debian/<package>.lintian-overrides
#
# The runtime package's Depends come from dpkg-shlibdeps on its library, as CPack's own scan
# would give them, without the ldconfig calls that CPack adds to maintainer scripts along with it.

cmake_minimum_required(VERSION 3.19)

set(debianDir "${CPACK_KVX_DEBIAN_DIR}")
find_program(KVX_GZIP gzip)
find_program(KVX_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(NOT KVX_GZIP OR NOT KVX_DPKG_SHLIBDEPS)
    message(FATAL_ERROR "The Debian packages need gzip and dpkg-shlibdeps (package dpkg-dev)")
endif()

# A packaging that changes needs a changelog entry of its own: packages whose changelog does not
# name their version would tell users nothing about what changed.
file(STRINGS "${debianDir}/changelog" changelogTop LIMIT_COUNT 1)
if(NOT changelogTop MATCHES "^kvx \\(([^)]+)\\) ")
    message(FATAL_ERROR "${debianDir}/changelog does not start with an entry for kvx: ${changelogTop}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL CPACK_KVX_DEBIAN_VERSION)
    message(FATAL_ERROR "The packages are version ${CPACK_KVX_DEBIAN_VERSION}, but the latest entry of "
                        "${debianDir}/changelog is for ${CMAKE_MATCH_1}: add an entry")
endif()

function(gzipFile input output)
    execute_process(COMMAND "${KVX_GZIP}" -9nc "${input}"
        OUTPUT_FILE "${output}" RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "gzip ${input} failed: ${rc}")
    endif()
    file(CHMOD "${output}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endfunction()

set(readable FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
foreach(entry IN LISTS CPACK_KVX_DEBIAN_PACKAGES)
    string(REPLACE "=" ";" entry "${entry}")
    list(GET entry 0 component)
    list(GET entry 1 package)
    set(root "${CPACK_TEMPORARY_DIRECTORY}/${component}")
    set(usr "${root}${CPACK_PACKAGING_INSTALL_PREFIX}")

    set(doc "${usr}/share/doc/${package}")
    file(MAKE_DIRECTORY "${doc}")
    file(COPY "${debianDir}/copyright" DESTINATION "${doc}" ${readable})
    gzipFile("${debianDir}/changelog" "${doc}/changelog.Debian.gz")

    file(GLOB_RECURSE pages LIST_DIRECTORIES false "${usr}/share/man/*")
    foreach(page IN LISTS pages)
        if(NOT page MATCHES "\\.gz$")
            gzipFile("${page}" "${page}.gz")
            file(REMOVE "${page}")
        endif()
    endforeach()

    # Overrides of every package, then those of this one.
    set(overrides "")
    foreach(file lintian-overrides ${package}.lintian-overrides)
        if(EXISTS "${debianDir}/${file}")
            file(READ "${debianDir}/${file}" text)
            string(APPEND overrides "${text}")
        endif()
    endforeach()
    if(overrides)
        file(WRITE "${usr}/share/lintian/overrides/${package}" "${overrides}")
        file(CHMOD "${usr}/share/lintian/overrides/${package}" ${readable})
    endif()

    if(component STREQUAL "Runtime")
        file(GLOB libraries "${usr}/${CPACK_KVX_DEBIAN_RUNTIME_LIBDIR}/libKVX64.so.*.*")
        if(NOT libraries)
            message(FATAL_ERROR "No library staged in ${usr}/${CPACK_KVX_DEBIAN_RUNTIME_LIBDIR}")
        endif()
        # dpkg-shlibdeps wants a source package around the files it scans.
        set(scanDir "${CPACK_TOPLEVEL_DIRECTORY}/kvx-shlibdeps")
        file(REMOVE_RECURSE "${scanDir}")
        file(WRITE "${scanDir}/debian/control" "Source: kvx\n\nPackage: ${package}\nArchitecture: any\n")
        execute_process(COMMAND "${KVX_DPKG_SHLIBDEPS}" -O ${libraries}
            WORKING_DIRECTORY "${scanDir}"
            RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
        if(NOT rc EQUAL 0 OR NOT out MATCHES "shlibs:Depends=([^\n]+)")
            message(FATAL_ERROR "dpkg-shlibdeps on ${libraries} failed (${rc}):\n${out}\n${err}")
        endif()
        set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
    endif()
endforeach()
