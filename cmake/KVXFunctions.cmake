# kvx_add_bundle: builds a KVX bundle library and writes its manifest next to it.
#
#   kvx_add_bundle(NAME <target>
#                  SOURCES <source>...
#                  VERSION <version> TYPE onlyLoad|initialize   the manifest written for you, or
#                  MANIFEST <file>                              your own template
#                  [BUNDLE_NAME <name>]
#                  [LIBRARIES <file or target>...]
#                  [REQUIRES "<name> <pattern>"...]
#                  [OPTIONAL "<name> <pattern>"...]
#                  [CHECK]
#                  [SHARED]
#                  [ENCRYPT]
#                  [DESTINATION <dir>]
#                  [COMPONENT <component>]
#                  [NO_INSTALL])
#
# NAME       the library target; the manifest is written as <target>.manifest in the folder of the
#            library file, in the build tree and in the installation.
# SOURCES    the library's sources. One of them uses KVX_DEFINE_BUNDLE from KVXBundle.h when the
#            bundle is of type "initialize".
# VERSION    the bundle's version, four "."-separated fields, each digits, "~" or empty
#            (1.2.0.0; "${PROJECT_VERSION}.0" for a project version of three fields).
# TYPE       onlyLoad (the libraries are loaded, nothing is called) or initialize (the bundle's
#            library is loaded and its getbundle supplies the activator).
# BUNDLE_NAME the manifest's "Bundle Name" (default: NAME).
# LIBRARIES  further "LoadDLL" entries after the bundle's own library: file names relative to the
#            bundle's folder, or library targets, which are copied into the bundle's folder after
#            the build and installed with it (an "onlyLoad" bundle loads them all).
# REQUIRES, OPTIONAL  the bundles needed, each a name and a version pattern in one argument:
#            "Core 1.~.~.~" (any version 1), "Log ~.~.~.~" (any version). Both kinds must be
#            installed for the bundle to start; a Required one also starts before it.
# MANIFEST   instead of VERSION, TYPE and the rest: a manifest template, read with
#            configure_file(@ONLY): @KVX_BUNDLE_FILE@ becomes the library's file name
#            (libGreeter.so, Greeter.dll, ...), ready for "LoadDLL"; @KVX_BUNDLE_NAME@ is the target
#            name; every other @VARIABLE@ is the CMake variable (@PROJECT_VERSION@, for instance).
# CHECK      after the build, `kvx check --strict` reads the manifest where it was written: a
#            mistake or a warning (a pattern whose later fields do not count, a library that is
#            not there, ...) fails the build. A cross build runs the tool through
#            CMAKE_CROSSCOMPILING_EMULATOR and, without one, leaves the check out with a message.
# SHARED     builds a SHARED library instead of a MODULE (for bundles that other code links).
# ENCRYPT    the manifest is stored encrypted, written by `kvx encrypt` with the key built into
#            the kvx tool (the in-tree `kvx` target, else KVX::kvx of the installed package), so
#            the key KVX64 reads manifests with. A custom target <target>_manifest does it. A
#            cross build runs the tool through CMAKE_CROSSCOMPILING_EMULATOR.
# DESTINATION install folder of the library and its manifest, relative to the install prefix;
#            default: ${CMAKE_INSTALL_LIBDIR}/${PROJECT_NAME}/bundles/<target>.
# COMPONENT  install component (default: the project's default component).
# NO_INSTALL builds the bundle in the build tree only (test bundles).
#
# Where a host finds the bundle: in the build tree, the folder of the library file
# ($<TARGET_FILE_DIR:<target>>, which CMAKE_LIBRARY_OUTPUT_DIRECTORY or the target's
# LIBRARY_OUTPUT_DIRECTORY decides), holding the library and <target>.manifest; once installed,
# DESTINATION. A host gives the framework the folder above the bundles' folders (by default
# ${CMAKE_INSTALL_LIBDIR}/${PROJECT_NAME}/bundles): the framework searches every folder below it.
#
# The library is built with hidden visibility (only "getbundle" leaves it), compiles against the
# KVX headers and links the Qt Core that KVX was built with (Qt5::Core or Qt6::Core, after
# KVX_QT_VERSION); it does not link KVX64, which the host provides.

# Run as a script (cmake -P) by the build to encrypt one manifest: `kvx encrypt` writes to its
# standard output, which goes to a temporary file first so that a failed run leaves no manifest.
# A tool built for another system runs through the emulator the build names (Wine, for a build for
# Windows on Linux): KVX_ENCRYPT_EMULATOR, a list, empty for a native build. With
# KVX_CHECK_MANIFEST, `kvx check --strict` then reads the manifest written.
if(CMAKE_SCRIPT_MODE_FILE AND DEFINED KVX_ENCRYPT_TOOL)
    execute_process(COMMAND ${KVX_ENCRYPT_EMULATOR} "${KVX_ENCRYPT_TOOL}" encrypt "${KVX_ENCRYPT_INPUT}"
        OUTPUT_FILE "${KVX_ENCRYPT_OUTPUT}.part"
        RESULT_VARIABLE result
        ERROR_VARIABLE errors)
    if(NOT result EQUAL 0)
        file(REMOVE "${KVX_ENCRYPT_OUTPUT}.part")
        message(FATAL_ERROR "Cannot encrypt ${KVX_ENCRYPT_INPUT}: ${result} ${errors}")
    endif()
    file(RENAME "${KVX_ENCRYPT_OUTPUT}.part" "${KVX_ENCRYPT_OUTPUT}")
    if(KVX_CHECK_MANIFEST)
        execute_process(COMMAND ${KVX_ENCRYPT_EMULATOR} "${KVX_ENCRYPT_TOOL}" check --strict "${KVX_ENCRYPT_OUTPUT}"
            RESULT_VARIABLE result)
        if(NOT result EQUAL 0)
            message(FATAL_ERROR "kvx check --strict finds fault with ${KVX_ENCRYPT_OUTPUT}")
        endif()
    endif()
    return()
endif()

include_guard(GLOBAL)
include(GNUInstallDirs)
set_property(GLOBAL PROPERTY KVX_FUNCTIONS_FILE "${CMAKE_CURRENT_LIST_FILE}")

# A text as the inside of a JSON string. A generator expression in it would be evaluated when the
# manifest is generated: such texts are refused.
function(_kvx_json_text out text what)
    if(text MATCHES "\\$<")
        message(FATAL_ERROR "${what}: \"${text}\" holds \"$<\", which CMake would read as a generator expression")
    endif()
    if(text MATCHES "[\n\r\t]")
        message(FATAL_ERROR "${what}: \"${text}\" holds a line break or a tab")
    endif()
    string(REPLACE "\\" "\\\\" text "${text}")
    string(REPLACE "\"" "\\\"" text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The manifest's text from the arguments of kvx_add_bundle, with $<TARGET_FILE_NAME:...> for the
# library files, which file(GENERATE) fills in.
function(_kvx_manifest_text out)
    set(where "kvx_add_bundle(${arg_NAME})")
    if(NOT arg_VERSION OR NOT arg_TYPE)
        message(FATAL_ERROR "${where}: give VERSION and TYPE (or MANIFEST, a template of your own)")
    endif()
    if(NOT arg_VERSION MATCHES "^([0-9]*|~)[.]([0-9]*|~)[.]([0-9]*|~)[.]([0-9]*|~)$")
        message(FATAL_ERROR "${where}: VERSION \"${arg_VERSION}\" must have four \".\"-separated fields, each digits, \"~\" or empty, as 1.2.0.0")
    endif()
    if(NOT arg_TYPE MATCHES "^(onlyLoad|initialize)$")
        message(FATAL_ERROR "${where}: TYPE \"${arg_TYPE}\" must be onlyLoad or initialize")
    endif()
    if(arg_BUNDLE_NAME)
        set(name "${arg_BUNDLE_NAME}")
    else()
        set(name "${arg_NAME}")
    endif()
    _kvx_json_text(name "${name}" "${where} BUNDLE_NAME")

    set(libraries "\"$<TARGET_FILE_NAME:${arg_NAME}>\"")
    foreach(library IN LISTS arg_LIBRARIES)
        if(TARGET "${library}")
            string(APPEND libraries ", \"$<TARGET_FILE_NAME:${library}>\"")
        else()
            _kvx_json_text(library "${library}" "${where} LIBRARIES")
            string(APPEND libraries ", \"${library}\"")
        endif()
    endforeach()

    set(dependencies "")
    foreach(kind Required Optional)
        if(kind STREQUAL "Required")
            set(given ${arg_REQUIRES})
            set(keyword REQUIRES)
        else()
            set(given ${arg_OPTIONAL})
            set(keyword OPTIONAL)
        endif()
        foreach(dependency IN LISTS given)
            # The pattern is the last word: a name may hold blanks, a pattern never does.
            if(NOT dependency MATCHES "^(.*[^ ]) +([^ ]+)$")
                message(FATAL_ERROR "${where}: ${keyword} \"${dependency}\" needs a name and a version pattern, as \"${dependency} 1.~.~.~\" (any version 1) or \"${dependency} ~.~.~.~\" (any version)")
            endif()
            _kvx_json_text(dependencyName "${CMAKE_MATCH_1}" "${where} ${keyword}")
            _kvx_json_text(pattern "${CMAKE_MATCH_2}" "${where} ${keyword}")
            if(dependencies)
                string(APPEND dependencies ",\n")
            endif()
            string(APPEND dependencies "        { \"Bundle Name\": \"${dependencyName}\", \"Bundle Version\": \"${pattern}\", \"type\": \"${kind}\" }")
        endforeach()
    endforeach()

    set(text "{\n    \"Bundle Name\": \"${name}\",\n    \"Bundle Version\": \"${arg_VERSION}\",\n    \"BundleType\": \"${arg_TYPE}\",\n    \"LoadDLL\": [${libraries}]")
    if(dependencies)
        string(APPEND text ",\n    \"Dependencise\": [\n${dependencies}\n    ]")
    endif()
    string(APPEND text "\n}\n")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(kvx_add_bundle)
    cmake_parse_arguments(PARSE_ARGV 0 arg "SHARED;ENCRYPT;NO_INSTALL;CHECK"
                          "NAME;MANIFEST;DESTINATION;COMPONENT;VERSION;TYPE;BUNDLE_NAME"
                          "SOURCES;LIBRARIES;REQUIRES;OPTIONAL")
    if(arg_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "kvx_add_bundle: unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
    endif()
    if(NOT arg_NAME)
        message(FATAL_ERROR "kvx_add_bundle: NAME is required")
    endif()
    if(NOT arg_SOURCES)
        message(FATAL_ERROR "kvx_add_bundle(${arg_NAME}): SOURCES is required")
    endif()
    if(arg_MANIFEST)
        foreach(option VERSION TYPE BUNDLE_NAME LIBRARIES REQUIRES OPTIONAL)
            if(arg_${option})
                message(FATAL_ERROR "kvx_add_bundle(${arg_NAME}): ${option} is for a manifest kvx_add_bundle writes; with MANIFEST, the template says it")
            endif()
        endforeach()
        get_filename_component(manifestSource "${arg_MANIFEST}" ABSOLUTE)
        if(NOT EXISTS "${manifestSource}")
            message(FATAL_ERROR "kvx_add_bundle(${arg_NAME}): no manifest file ${manifestSource}")
        endif()
    endif()

    # In the KVX build itself the real targets exist; elsewhere the installed package's.
    if(TARGET KVX64)
        set(kvxLibrary KVX64)
    elseif(TARGET KVX::KVX64)
        set(kvxLibrary KVX::KVX64)
    else()
        message(FATAL_ERROR "kvx_add_bundle(${arg_NAME}): KVX is not available; call find_package(KVX) first")
    endif()

    if(arg_SHARED)
        add_library(${arg_NAME} SHARED ${arg_SOURCES})
    else()
        add_library(${arg_NAME} MODULE ${arg_SOURCES})
    endif()
    set_target_properties(${arg_NAME} PROPERTIES
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON)
    # Only the headers of KVX64: linking it would load a second framework library into the host.
    target_include_directories(${arg_NAME} PRIVATE
        "$<TARGET_PROPERTY:${kvxLibrary},INTERFACE_INCLUDE_DIRECTORIES>")
    # A bundle built against the other Qt would load a second Qt Core into the host.
    if(NOT TARGET Qt${KVX_QT_VERSION}::Core)
        message(FATAL_ERROR "kvx_add_bundle(${arg_NAME}): KVX was built with Qt ${KVX_QT_VERSION}, "
                            "but Qt${KVX_QT_VERSION}::Core is not available here")
    endif()
    target_link_libraries(${arg_NAME} PRIVATE Qt${KVX_QT_VERSION}::Core)

    # The template is configured once (configure time) and its generator expression, the library
    # file name, is filled in per configuration at generate time. A manifest written from the
    # arguments goes the same way, and is rewritten only when it changes, so that an encrypted one
    # is not made again at every configure.
    set(workDir "${CMAKE_CURRENT_BINARY_DIR}/kvx_bundles/${arg_NAME}")
    if(arg_MANIFEST)
        set(KVX_BUNDLE_FILE "$<TARGET_FILE_NAME:${arg_NAME}>")
        set(KVX_BUNDLE_NAME "${arg_NAME}")
        configure_file("${manifestSource}" "${workDir}/manifest.in" @ONLY)
    else()
        _kvx_manifest_text(manifestText)
        file(WRITE "${workDir}/manifest.written" "${manifestText}")
        configure_file("${workDir}/manifest.written" "${workDir}/manifest.in" COPYONLY)
    endif()
    set(manifestOutput "$<TARGET_FILE_DIR:${arg_NAME}>/${arg_NAME}.manifest")

    # Library targets the manifest names go into the bundle's folder, after the bundle is built.
    set(libraryTargets "")
    foreach(library IN LISTS arg_LIBRARIES)
        if(TARGET "${library}")
            list(APPEND libraryTargets "${library}")
            add_dependencies(${arg_NAME} "${library}")
            add_custom_command(TARGET ${arg_NAME} POST_BUILD
                COMMAND "${CMAKE_COMMAND}" -E copy_if_different "$<TARGET_FILE:${library}>"
                        "$<TARGET_FILE_DIR:${arg_NAME}>/$<TARGET_FILE_NAME:${library}>"
                VERBATIM)
        endif()
    endforeach()

    # The kvx tool encrypts and checks: the in-tree one in the KVX build, else the package's.
    set(kvxTool "")
    if(TARGET kvx)
        get_target_property(kvxImported kvx IMPORTED)
    endif()
    if(TARGET kvx AND NOT kvxImported)
        set(kvxTool kvx)
    elseif(TARGET KVX::kvx)
        set(kvxTool KVX::kvx)
    endif()
    if(arg_CHECK AND NOT kvxTool)
        message(FATAL_ERROR "kvx_add_bundle(${arg_NAME}): CHECK needs the kvx tool, which this KVX "
                            "installation does not have")
    endif()
    # A tool built for another system runs only through the emulator CMake is given for it.
    if(arg_CHECK AND CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
        message(STATUS "kvx_add_bundle(${arg_NAME}): CHECK is left out: kvx cannot run while "
                       "cross-compiling without CMAKE_CROSSCOMPILING_EMULATOR")
        set(arg_CHECK OFF)
    endif()
    if(arg_CHECK AND kvxTool STREQUAL "kvx")
        add_dependencies(${arg_NAME} kvx)
    endif()

    if(NOT arg_ENCRYPT)
        file(GENERATE OUTPUT "${manifestOutput}" INPUT "${workDir}/manifest.in")
        if(arg_CHECK)
            # After the libraries copied above: the check wants every file the manifest names. A
            # cross build runs the tool through its emulator, as the encryption below does.
            add_custom_command(TARGET ${arg_NAME} POST_BUILD
                COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} "$<TARGET_FILE:${kvxTool}>" check --strict "${manifestOutput}"
                COMMENT "kvx check --strict: the manifest of bundle ${arg_NAME}"
                VERBATIM)
        endif()
    else()
        if(NOT kvxTool)
            message(FATAL_ERROR "kvx_add_bundle(${arg_NAME}): ENCRYPT needs the kvx tool, which this KVX "
                                "installation does not have")
        endif()
        # The plain text must not end in ".manifest": the framework would find it as a second
        # bundle in any folder it searches.
        get_property(multiConfig GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
        if(multiConfig)
            set(plainFile "${workDir}/$<CONFIG>/plain.json")
            set(stampFile "${workDir}/encrypted-$<CONFIG>.stamp")
        else()
            set(plainFile "${workDir}/plain.json")
            set(stampFile "${workDir}/encrypted.stamp")
        endif()
        file(GENERATE OUTPUT "${plainFile}" INPUT "${workDir}/manifest.in")
        get_property(functionsFile GLOBAL PROPERTY KVX_FUNCTIONS_FILE)
        # The tool is built for the target system: a cross build runs it through its emulator.
        set(emulator)
        if(CMAKE_CROSSCOMPILING)
            if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
                message(FATAL_ERROR "kvx_add_bundle(${arg_NAME}): ENCRYPT runs the kvx tool, which is built for "
                                    "${CMAKE_SYSTEM_NAME}; set CMAKE_CROSSCOMPILING_EMULATOR to a program that runs "
                                    "it here (cmake/Windows-mingw-w64.cmake of KVX uses Wine)")
            endif()
            # One argument of the script's command line: a list, its separators kept.
            string(REPLACE ";" "$<SEMICOLON>" emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
        endif()
        set(encryptCommand "${CMAKE_COMMAND}" "-DKVX_ENCRYPT_TOOL=$<TARGET_FILE:${kvxTool}>"
            "-DKVX_ENCRYPT_EMULATOR=${emulator}"
            "-DKVX_ENCRYPT_INPUT=${plainFile}" "-DKVX_ENCRYPT_OUTPUT=${manifestOutput}"
            "-DKVX_CHECK_MANIFEST=${arg_CHECK}" -P "${functionsFile}")
        if(multiConfig AND CMAKE_VERSION VERSION_LESS 3.20)
            # No per-configuration outputs before 3.20: encrypt after every link instead.
            add_custom_command(TARGET ${arg_NAME} POST_BUILD
                COMMAND ${encryptCommand}
                VERBATIM)
            set_property(TARGET ${arg_NAME} APPEND PROPERTY LINK_DEPENDS "${workDir}/manifest.in")
        else()
            add_custom_command(OUTPUT "${stampFile}"
                COMMAND ${encryptCommand}
                COMMAND "${CMAKE_COMMAND}" -E touch "${stampFile}"
                DEPENDS "${workDir}/manifest.in" ${kvxTool} ${arg_NAME} ${libraryTargets}
                COMMENT "Encrypting the manifest of bundle ${arg_NAME}"
                VERBATIM)
            add_custom_target(${arg_NAME}_manifest ALL DEPENDS "${stampFile}")
        endif()
    endif()

    if(arg_NO_INSTALL)
        return()
    endif()
    if(arg_DESTINATION)
        set(destination "${arg_DESTINATION}")
    else()
        set(destination "${CMAKE_INSTALL_LIBDIR}/${PROJECT_NAME}/bundles/${arg_NAME}")
    endif()
    set(componentArgs)
    if(arg_COMPONENT)
        set(componentArgs COMPONENT "${arg_COMPONENT}")
    endif()
    install(TARGETS ${arg_NAME}
        LIBRARY DESTINATION "${destination}" ${componentArgs}
        RUNTIME DESTINATION "${destination}" ${componentArgs}
        ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}" ${componentArgs})
    install(FILES "${manifestOutput}" DESTINATION "${destination}" ${componentArgs})
    foreach(library IN LISTS libraryTargets)
        install(FILES "$<TARGET_FILE:${library}>" DESTINATION "${destination}" ${componentArgs})
    endforeach()
endfunction()
