# kvx_add_bundle: builds a KVX bundle library and places its manifest next to it.
#
#   kvx_add_bundle(NAME <target>
#                  SOURCES <source>...
#                  MANIFEST <file>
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
# MANIFEST   the manifest template, read with configure_file(@ONLY): @KVX_BUNDLE_FILE@ becomes the
#            library's file name (libGreeter.so, Greeter.dll, ...), ready for "LoadDLL";
#            @KVX_BUNDLE_NAME@ is the target name; every other @VARIABLE@ is the CMake variable
#            (@PROJECT_VERSION@, for instance).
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
# The library is built with hidden visibility (only "getbundle" leaves it), compiles against the
# KVX headers and links the Qt Core that KVX was built with (Qt5::Core or Qt6::Core, after
# KVX_QT_VERSION); it does not link KVX64, which the host provides.

# Run as a script (cmake -P) by the build to encrypt one manifest: `kvx encrypt` writes to its
# standard output, which goes to a temporary file first so that a failed run leaves no manifest.
# A tool built for another system runs through the emulator the build names (Wine, for a build for
# Windows on Linux): KVX_ENCRYPT_EMULATOR, a list, empty for a native build.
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
    return()
endif()

include_guard(GLOBAL)
include(GNUInstallDirs)
set_property(GLOBAL PROPERTY KVX_FUNCTIONS_FILE "${CMAKE_CURRENT_LIST_FILE}")

function(kvx_add_bundle)
    cmake_parse_arguments(PARSE_ARGV 0 arg "SHARED;ENCRYPT;NO_INSTALL" "NAME;MANIFEST;DESTINATION;COMPONENT"
                          "SOURCES")
    if(arg_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "kvx_add_bundle: unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
    endif()
    if(NOT arg_NAME)
        message(FATAL_ERROR "kvx_add_bundle: NAME is required")
    endif()
    if(NOT arg_SOURCES)
        message(FATAL_ERROR "kvx_add_bundle(${arg_NAME}): SOURCES is required")
    endif()
    if(NOT arg_MANIFEST)
        message(FATAL_ERROR "kvx_add_bundle(${arg_NAME}): MANIFEST is required")
    endif()
    get_filename_component(manifestSource "${arg_MANIFEST}" ABSOLUTE)
    if(NOT EXISTS "${manifestSource}")
        message(FATAL_ERROR "kvx_add_bundle(${arg_NAME}): no manifest file ${manifestSource}")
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
    # file name, is filled in per configuration at generate time.
    set(workDir "${CMAKE_CURRENT_BINARY_DIR}/kvx_bundles/${arg_NAME}")
    set(KVX_BUNDLE_FILE "$<TARGET_FILE_NAME:${arg_NAME}>")
    set(KVX_BUNDLE_NAME "${arg_NAME}")
    configure_file("${manifestSource}" "${workDir}/manifest.in" @ONLY)
    set(manifestOutput "$<TARGET_FILE_DIR:${arg_NAME}>/${arg_NAME}.manifest")

    if(NOT arg_ENCRYPT)
        file(GENERATE OUTPUT "${manifestOutput}" INPUT "${workDir}/manifest.in")
    else()
        if(TARGET kvx)
            get_target_property(kvxImported kvx IMPORTED)
        endif()
        if(TARGET kvx AND NOT kvxImported)
            set(kvxTool kvx)
        elseif(TARGET KVX::kvx)
            set(kvxTool KVX::kvx)
        else()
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
            "-DKVX_ENCRYPT_INPUT=${plainFile}" "-DKVX_ENCRYPT_OUTPUT=${manifestOutput}" -P "${functionsFile}")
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
                DEPENDS "${workDir}/manifest.in" ${kvxTool} ${arg_NAME}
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
endfunction()
