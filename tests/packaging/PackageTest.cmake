# Builds the Debian packages of a KVX build with CPack into a scratch folder and checks the split a
# Debian user expects: the runtime package (named after the soname) holds the shared library alone,
# the development package the headers, the unversioned link, the CMake and pkg-config files, the
# tool package the tool with its manual page and completion; each has a copyright file and a
# changelog; the development package depends on the runtime of the very same version; ldconfig runs
# through a trigger, never from maintainer scripts. The Qt 6 build's packages have names and files
# of their own, apart from those of the Qt 5 packages.
#
# Run with cmake -P and: KVX_BUILD_DIR, WORK_DIR, CPACK_COMMAND, DPKG_DEB, EXPECT_TOOL, QT_VERSION,
# LIBDIR (the build's library folder: lib, or lib/x86_64-linux-gnu when configured for /usr).
# Optional:
#   LINTIAN            lintian, run on every package: any error or warning fails
#   CONSUMER_SOURCE    tests/consumer: the packages are unpacked into a scratch root (dpkg-deb -x),
#                      their dependencies checked against that root and the packages installed on
#                      the machine, and ConsumerTest.cmake builds the consumer against the root;
#                      with CONSUMER_TEST, GENERATOR, CXX_COMPILER, BUILD_CONFIG

cmake_minimum_required(VERSION 3.19)

foreach(var KVX_BUILD_DIR WORK_DIR CPACK_COMMAND DPKG_DEB QT_VERSION LIBDIR)
    if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
        message(FATAL_ERROR "PackageTest.cmake: ${var} is not set")
    endif()
endforeach()

function(expect what)
    if(NOT (${ARGN}))
        message(FATAL_ERROR "${what}")
    endif()
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/debs")
execute_process(COMMAND "${CPACK_COMMAND}" -G DEB --config "${KVX_BUILD_DIR}/CPackConfig.cmake" -B "${WORK_DIR}/debs"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 600)
expect("cpack failed (${rc}):\n${out}\n${err}" rc EQUAL 0)

set(usrLib "./usr/${LIBDIR}")
if(QT_VERSION STREQUAL "5")
    set(runtime libkvx64-1)
    set(development libkvx64-dev)
    set(tool kvx)
    set(cmakeDir KVX)
    set(libraryDir "${usrLib}")
    set(qtCore libqt5core5a)
    set(qtDevelopment qtbase5-dev)
else()
    set(runtime libkvx64-qt6-1)
    set(development libkvx64-qt6-dev)
    set(tool kvx-qt6)
    set(cmakeDir KVX-qt6)
    set(libraryDir "${usrLib}/kvx-qt6")
    set(qtCore libqt6core6)
    set(qtDevelopment qt6-base-dev)
endif()
set(packageNames ${runtime} ${development})
if(EXPECT_TOOL)
    list(APPEND packageNames ${tool})
endif()

# The packages by name, and what each holds (files and links, without the folders).
file(GLOB debs "${WORK_DIR}/debs/*.deb")
set(found)
foreach(deb IN LISTS debs)
    execute_process(COMMAND "${DPKG_DEB}" --field "${deb}" Package OUTPUT_VARIABLE package
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    list(APPEND found ${package})
    set(deb_${package} "${deb}")
    execute_process(COMMAND "${DPKG_DEB}" --contents "${deb}" OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
    expect("dpkg-deb --contents ${deb} failed" rc EQUAL 0)
    string(REGEX REPLACE "\n$" "" listing "${listing}")
    string(REPLACE "\n" ";" listing "${listing}")
    set(paths)
    foreach(line IN LISTS listing)
        if(line MATCHES " (\\./[^ ]*[^/])( -> .*)?$")
            list(APPEND paths "${CMAKE_MATCH_1}")
        endif()
    endforeach()
    set(files_${package} ${paths})
endforeach()
list(SORT found)
list(JOIN found " " found)
set(expectedNames ${packageNames})
list(SORT expectedNames)
list(JOIN expectedNames " " expectedNames)
expect("Expected the packages ${expectedNames}, cpack made: ${found}" found STREQUAL expectedNames)

# Where each file belongs: package, then paths (a trailing * for the files of a folder).
set(layout
    "${runtime}|${libraryDir}/libKVX64.so.1|${libraryDir}/libKVX64.so.1.0.0"
    "${development}|${libraryDir}/libKVX64.so|./usr/include/${tool}/*|./usr/${LIBDIR}/cmake/${cmakeDir}/*|./usr/${LIBDIR}/pkgconfig/${tool}.pc|./usr/share/${tool}/kvx-manifest.schema.json"
    "${tool}|./usr/bin/${tool}|./usr/share/man/man1/${tool}.1.gz|./usr/share/man/man5/${tool}-manifest.5.gz|./usr/share/bash-completion/completions/${tool}")
foreach(package IN LISTS packageNames)
    list(APPEND layout "${package}|./usr/share/doc/${package}/copyright|./usr/share/doc/${package}/changelog.Debian.gz|./usr/share/lintian/overrides/${package}")
endforeach()
# The files a package must have: every entry above names at least one.
set(required
    "${runtime}|${libraryDir}/libKVX64.so.1|${libraryDir}/libKVX64.so.1.0.0"
    "${development}|${libraryDir}/libKVX64.so|./usr/include/${tool}/IKVXFacade.h|./usr/include/${tool}/KVXBundle.h|./usr/include/${tool}/KVXService.h|./usr/${LIBDIR}/cmake/${cmakeDir}/KVXConfig.cmake|./usr/${LIBDIR}/cmake/${cmakeDir}/KVXConfigVersion.cmake|./usr/${LIBDIR}/cmake/${cmakeDir}/KVXTargets.cmake|./usr/${LIBDIR}/cmake/${cmakeDir}/KVXFunctions.cmake|./usr/${LIBDIR}/pkgconfig/${tool}.pc|./usr/share/${tool}/kvx-manifest.schema.json")
if(EXPECT_TOOL)
    list(APPEND required "${tool}|./usr/bin/${tool}|./usr/share/man/man1/${tool}.1.gz|./usr/share/man/man5/${tool}-manifest.5.gz|./usr/share/bash-completion/completions/${tool}")
endif()
foreach(package IN LISTS packageNames)
    list(APPEND required "${package}|./usr/share/doc/${package}/copyright|./usr/share/doc/${package}/changelog.Debian.gz")
endforeach()

foreach(entry IN LISTS required)
    string(REPLACE "|" ";" entry "${entry}")
    list(POP_FRONT entry package)
    foreach(path IN LISTS entry)
        expect("${package} lacks ${path}:\n${files_${package}}" "${path}" IN_LIST files_${package})
    endforeach()
endforeach()
# Every file in the package it belongs to and nowhere else: no library without headers, no stray
# files of the tests, the examples or the other Qt's packages.
foreach(package IN LISTS packageNames)
    foreach(path IN LISTS files_${package})
        set(owner "")
        foreach(entry IN LISTS layout)
            string(REPLACE "|" ";" entry "${entry}")
            list(POP_FRONT entry entryPackage)
            foreach(pattern IN LISTS entry)
                if(pattern MATCHES "^(.*)/\\*$")
                    string(FIND "${path}" "${CMAKE_MATCH_1}/" at)
                    if(at EQUAL 0)
                        set(owner ${entryPackage})
                    endif()
                elseif(path STREQUAL pattern)
                    set(owner ${entryPackage})
                endif()
            endforeach()
        endforeach()
        expect("${package} holds ${path}, which belongs to ${owner}" owner STREQUAL package)
    endforeach()
endforeach()

# The Qt 6 tool's manual page and completion carry its name, so that man and bash-completion find
# them for kvx-qt6 and they leave the Qt 5 tool's alone.
if(EXPECT_TOOL)
    find_program(GZIP gzip REQUIRED)
    set(toolRoot "${WORK_DIR}/tool")
    execute_process(COMMAND "${DPKG_DEB}" -x "${deb_${tool}}" "${toolRoot}" RESULT_VARIABLE rc)
    expect("dpkg-deb -x ${deb_${tool}} failed" rc EQUAL 0)
    execute_process(COMMAND "${GZIP}" -dc "${toolRoot}/usr/share/man/man1/${tool}.1.gz" OUTPUT_VARIABLE page
                    RESULT_VARIABLE rc)
    expect("${tool}.1.gz does not decompress" rc EQUAL 0)
    string(REPLACE "-" "\\-" roffName "${tool}")
    string(TOUPPER "${roffName}" roffTitle)
    foreach(line ".TH ${roffTitle} 1 " "\n${roffName} \\- " "\n.B ${roffName} plan\n" "\n${roffName} plan ")
        string(FIND "${page}" "${line}" at)
        expect("The manual page ${tool}.1 lacks \"${line}\"" NOT at EQUAL -1)
    endforeach()
    if(NOT tool STREQUAL "kvx")
        foreach(line "\n.B kvx plan" "\nkvx plan ")
            string(FIND "${page}" "${line}" at)
            expect("The manual page ${tool}.1 still names kvx: \"${line}\"" at EQUAL -1)
        endforeach()
    endif()
    # The manifest format's page carries the tool's name, points to its page and names the schema
    # where the development package puts it.
    execute_process(COMMAND "${GZIP}" -dc "${toolRoot}/usr/share/man/man5/${tool}-manifest.5.gz"
                    OUTPUT_VARIABLE manifestPage RESULT_VARIABLE rc)
    expect("${tool}-manifest.5.gz does not decompress" rc EQUAL 0)
    foreach(line ".TH ${roffTitle}-MANIFEST 5 " "\n${roffName}\\-manifest \\- " ".BR ${roffName} (1)"
                 "/share/${tool}/kvx\\-manifest.schema.json" "\n.B ${roffName} check \\-\\-strict")
        string(FIND "${manifestPage}" "${line}" at)
        expect("The manual page ${tool}-manifest.5 lacks \"${line}\"" NOT at EQUAL -1)
    endforeach()
    string(FIND "${page}" ".BR ${roffName}\\-manifest (5)" at)
    expect("The manual page ${tool}.1 does not point to ${tool}-manifest(5)" NOT at EQUAL -1)
    file(READ "${toolRoot}/usr/share/bash-completion/completions/${tool}" completion)
    expect("The completion ${tool} does not complete ${tool}:\n${completion}"
           completion MATCHES "\ncomplete -F _kvx ${tool}\n")
endif()

# Nothing where the other Qt's packages put their files, so that all can be installed at once, and
# nothing of the tests or examples.
if(QT_VERSION STREQUAL "5")
    set(otherPaths ./usr/include/kvx-qt6/ ${usrLib}/kvx-qt6/ ./usr/bin/kvx-qt6 /cmake/KVX-qt6/
                   /pkgconfig/kvx-qt6.pc /man1/kvx-qt6 /man5/kvx-qt6 /completions/kvx-qt6 /doc/libkvx64-qt6
                   /doc/kvx-qt6 /share/kvx-qt6/)
else()
    set(otherPaths ./usr/include/kvx/ ${usrLib}/libKVX64 "./usr/bin/kvx\n" /cmake/KVX/ /pkgconfig/kvx.pc
                   "/man1/kvx.1" "/man5/kvx-manifest" "/completions/kvx\n" /doc/libkvx64-1/ /doc/libkvx64-dev/
                   "/doc/kvx/" "/share/kvx/")
endif()
foreach(package IN LISTS packageNames)
    list(JOIN files_${package} "\n" contents)
    foreach(path IN LISTS otherPaths .manifest kvx_core consumer)
        string(FIND "${contents}\n" "${path}" at)
        expect("${package} holds ${path}, a path of the other Qt's packages or of the tests:\n${contents}"
               at EQUAL -1)
    endforeach()
endforeach()

# Control fields and files.
execute_process(COMMAND "${DPKG_DEB}" --field "${deb_${runtime}}" Version OUTPUT_VARIABLE version
                OUTPUT_STRIP_TRAILING_WHITESPACE)
foreach(package IN LISTS packageNames)
    set(deb "${deb_${package}}")
    execute_process(COMMAND "${DPKG_DEB}" --field "${deb}" Version OUTPUT_VARIABLE packageVersion
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    expect("${package} is version ${packageVersion}, ${runtime} ${version}" packageVersion STREQUAL version)
    # Maintainer scripts: none at all; the runtime's ldconfig goes through the trigger.
    execute_process(COMMAND "${DPKG_DEB}" --info "${deb}" OUTPUT_VARIABLE info)
    foreach(script preinst postinst prerm postrm)
        expect("${package} has a ${script} script:\n${info}" NOT info MATCHES " ${script}( |\n)")
    endforeach()
    # Debian shows descriptions in 80 columns: the synopsis and every extended line fit.
    execute_process(COMMAND "${DPKG_DEB}" --field "${deb}" Description OUTPUT_VARIABLE description)
    string(REGEX REPLACE "\n$" "" description "${description}")
    string(REPLACE "\n" ";" description "${description}")
    foreach(line IN LISTS description)
        string(LENGTH "${line}" length)
        expect("${package}: a description line of ${length} characters: ${line}" length LESS 80)
    endforeach()
endforeach()

execute_process(COMMAND "${DPKG_DEB}" --info "${deb_${runtime}}" triggers OUTPUT_VARIABLE triggers
                RESULT_VARIABLE rc ERROR_QUIET)
if(QT_VERSION STREQUAL "5")
    expect("${runtime} does not activate the ldconfig trigger: ${triggers}" triggers MATCHES "activate-noawait ldconfig")
else()
    # The Qt 6 library lies in a folder of its own, which ldconfig does not read.
    expect("${runtime} activates a trigger: ${triggers}" NOT rc EQUAL 0)
endif()
execute_process(COMMAND "${DPKG_DEB}" --info "${deb_${runtime}}" shlibs OUTPUT_VARIABLE shlibs)
string(REGEX MATCH "^libKVX64 1 ${runtime} \\(>= [^)]+\\)\n$" match "${shlibs}")
expect("${runtime} declares the library as \"${shlibs}\"" match)

execute_process(COMMAND "${DPKG_DEB}" --field "${deb_${runtime}}" Depends OUTPUT_VARIABLE runtimeDepends)
execute_process(COMMAND "${DPKG_DEB}" --field "${deb_${development}}" Depends OUTPUT_VARIABLE developmentDepends)
string(FIND "${runtimeDepends}" "${qtCore} (" at)
expect("${runtime} does not depend on ${qtCore}: ${runtimeDepends}" NOT at EQUAL -1)
string(FIND "${developmentDepends}" "${runtime} (= ${version})" at)
expect("${development} does not depend on ${runtime} (= ${version}): ${developmentDepends}" NOT at EQUAL -1)
string(FIND "${developmentDepends}" "${qtDevelopment} (" at)
expect("${development} does not depend on ${qtDevelopment}: ${developmentDepends}" NOT at EQUAL -1)
# Nothing of the other Qt.
foreach(package IN LISTS packageNames)
    execute_process(COMMAND "${DPKG_DEB}" --field "${deb_${package}}" Depends OUTPUT_VARIABLE depends)
    string(REGEX MATCHALL "(libqt[56]core[56]a?|qtbase5-dev|qt6-base-dev)" qtPackages "${depends}")
    foreach(qtPackage IN LISTS qtPackages)
        expect("The Qt ${QT_VERSION} package ${package} depends on ${qtPackage}: ${depends}"
               qtPackage MATCHES "qt${QT_VERSION}|qtbase${QT_VERSION}")
    endforeach()
endforeach()

if(LINTIAN)
    execute_process(COMMAND "${LINTIAN}" --fail-on error,warning ${debs}
        RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 600)
    expect("lintian finds errors or warnings (${rc}):\n${out}\n${err}" rc EQUAL 0)
    message(STATUS "lintian on ${packageNames}: clean\n${out}")
endif()

if(NOT CONSUMER_SOURCE)
    return()
endif()

# The packages in a scratch root, as dpkg would install them.
set(root "${WORK_DIR}/root")
foreach(package IN LISTS packageNames)
    execute_process(COMMAND "${DPKG_DEB}" -x "${deb_${package}}" "${root}" RESULT_VARIABLE rc)
    expect("dpkg-deb -x ${deb_${package}} failed" rc EQUAL 0)
endforeach()

# Every dependency must be met by a package unpacked there or by one installed on the machine,
# relation and version included.
find_program(DPKG dpkg REQUIRED)
find_program(DPKG_QUERY dpkg-query REQUIRED)
function(installedVersion package result)
    list(FIND packageNames "${package}" at)
    if(NOT at EQUAL -1)
        set(${result} "${version}" PARENT_SCOPE)
        return()
    endif()
    execute_process(COMMAND "${DPKG_QUERY}" -W "-f=\${db:Status-Abbrev}\${Version}" "${package}"
        RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_QUIET)
    if(rc EQUAL 0 AND out MATCHES "^ii *(.+)$")
        set(${result} "${CMAKE_MATCH_1}" PARENT_SCOPE)
    else()
        set(${result} "" PARENT_SCOPE)
    endif()
endfunction()
foreach(package IN LISTS packageNames)
    execute_process(COMMAND "${DPKG_DEB}" --field "${deb_${package}}" Depends OUTPUT_VARIABLE depends
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    string(REPLACE "," ";" groups "${depends}")
    foreach(group IN LISTS groups)
        set(met FALSE)
        string(REPLACE "|" ";" alternatives "${group}")
        foreach(alternative IN LISTS alternatives)
            string(STRIP "${alternative}" alternative)
            if(NOT alternative MATCHES "^([^ (]+)( *\\(([<>=]+) *([^)]+)\\))?$")
                message(FATAL_ERROR "${package}: cannot read the dependency \"${alternative}\"")
            endif()
            set(name "${CMAKE_MATCH_1}")
            set(relation "${CMAKE_MATCH_3}")
            set(wanted "${CMAKE_MATCH_4}")
            string(REGEX REPLACE ":any$" "" name "${name}")
            installedVersion("${name}" have)
            if(have STREQUAL "")
                continue()
            endif()
            if(relation STREQUAL "")
                set(met TRUE)
            else()
                execute_process(COMMAND "${DPKG}" --compare-versions "${have}" "${relation}" "${wanted}"
                                RESULT_VARIABLE rc)
                if(rc EQUAL 0)
                    set(met TRUE)
                endif()
            endif()
        endforeach()
        expect("${package} depends on \"${group}\", which neither the packages nor the machine provide" met)
    endforeach()
endforeach()

execute_process(COMMAND "${CMAKE_COMMAND}"
        "-DPREFIX=${root}/usr"
        "-DLIBDIR=${LIBDIR}"
        "-DCONSUMER_SOURCE=${CONSUMER_SOURCE}"
        "-DWORK_DIR=${WORK_DIR}/consumer"
        "-DGENERATOR=${GENERATOR}"
        "-DCXX_COMPILER=${CXX_COMPILER}"
        "-DBUILD_CONFIG=${BUILD_CONFIG}"
        "-DEXPECT_TOOL=${EXPECT_TOOL}"
        "-DQT_VERSION=${QT_VERSION}"
        -P "${CONSUMER_TEST}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 1200)
expect("The consumer does not build or run on the packages' files (${rc}):\n${out}\n${err}" rc EQUAL 0)
message(STATUS "The consumer builds and runs on the files of ${packageNames}")
