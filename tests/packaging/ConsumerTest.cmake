# Installs the KVX build into a fresh prefix, then builds the separate project tests/consumer
# against that prefix alone (find_package(KVX) through CMAKE_PREFIX_PATH) and runs its host, from
# the consumer's build tree and from its own installation: the two bundles must start and find
# each other's services.
#
# Run with cmake -P and these variables:
#   KVX_BUILD_DIR      the KVX build to install
#   PREFIX             instead of KVX_BUILD_DIR: a KVX already installed there (the files of the
#                      Debian packages, say), which is used as it is
#   LIBDIR             the library folder under the prefix that the build installs into (default
#                      lib; lib/x86_64-linux-gnu for a build configured for /usr on Debian)
#   CONSUMER_SOURCE    the consumer project
#   WORK_DIR           scratch folder, emptied first
#   GENERATOR, CXX_COMPILER, BUILD_CONFIG
#   EXPECT_TOOL        ON when the KVX build has the kvx tool (the consumer then encrypts a manifest)
#   SANITIZE_FLAGS     compiler and linker flags matching a sanitizer build of KVX (may be empty)
#   QT_VERSION         the Qt major the KVX build uses (5 or 6), which decides the installed layout
#   TOOLCHAIN_FILE     for a cross build: its toolchain file, which the consumer is built with too
#   PREFIXES           for a cross build: its CMAKE_PREFIX_PATH (Qt for the target), "|" between
#   EMULATOR           for a cross build: the program and arguments that run its programs, "|"
#                      between them
#
# Then two small projects that use the other Qt, one finding it before KVX and one after: both
# must be refused with a message that names both Qt versions (or, for Qt 6 found after a Qt 5
# KVX, by Qt 6 itself).

cmake_minimum_required(VERSION 3.16)

foreach(var CONSUMER_SOURCE WORK_DIR GENERATOR CXX_COMPILER QT_VERSION)
    if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
        message(FATAL_ERROR "ConsumerTest.cmake: ${var} is not set")
    endif()
endforeach()
if(NOT KVX_BUILD_DIR AND NOT PREFIX)
    message(FATAL_ERROR "ConsumerTest.cmake: neither KVX_BUILD_DIR nor PREFIX is set")
endif()
if(NOT LIBDIR)
    set(LIBDIR lib)
endif()
string(REPLACE "|" ";" PREFIXES "${PREFIXES}")
string(REPLACE "|" ";" EMULATOR "${EMULATOR}")
set(toolchainArgs)
if(TOOLCHAIN_FILE)
    set(toolchainArgs "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE}")
endif()
# A build without a configuration installs its "noconfig" files only without --config.
set(configArgs)
if(BUILD_CONFIG)
    set(configArgs --config "${BUILD_CONFIG}")
endif()

if(PREFIX)
    set(prefix "${PREFIX}")
else()
    set(prefix "${WORK_DIR}/prefix")
endif()
set(consumerBuild "${WORK_DIR}/consumer-build")
set(consumerInstall "${WORK_DIR}/consumer-install")

function(run what)
    execute_process(COMMAND ${ARGN}
        RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 600)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
    endif()
    set(runOutput "${out}" PARENT_SCOPE)
endfunction()

# expect(<message> <condition>...): fails with the message unless the condition holds.
function(expect what)
    if(NOT (${ARGN}))
        message(FATAL_ERROR "${what}")
    endif()
endfunction()

# The Qt 6 build installs under names of its own, beside the Qt 5 build's.
if(QT_VERSION STREQUAL "5")
    set(name kvx)
    set(cmakeDir KVX)
    set(libraryDir ${LIBDIR})
    set(otherQt 6)
else()
    set(name kvx-qt6)
    set(cmakeDir KVX-qt6)
    set(libraryDir ${LIBDIR}/kvx-qt6)
    set(otherQt 5)
endif()

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

# 1. Install KVX.
if(NOT PREFIX)
    run("Installing KVX" "${CMAKE_COMMAND}" --install "${KVX_BUILD_DIR}" --prefix "${prefix}" ${configArgs})
endif()

foreach(file include/${name}/IKVXFacade.h include/${name}/KVXBundle.h include/${name}/KVXGlobal.h
             include/${name}/KVXService.h share/${name}/kvx-manifest.schema.json
             ${LIBDIR}/cmake/${cmakeDir}/KVXConfig.cmake ${LIBDIR}/cmake/${cmakeDir}/KVXConfigVersion.cmake
             ${LIBDIR}/cmake/${cmakeDir}/KVXTargets.cmake ${LIBDIR}/cmake/${cmakeDir}/KVXFunctions.cmake
             ${LIBDIR}/pkgconfig/${name}.pc)
    if(NOT EXISTS "${prefix}/${file}")
        message(FATAL_ERROR "Not installed: ${file}")
    endif()
endforeach()
file(GLOB library "${prefix}/${libraryDir}/libKVX64.so*" "${prefix}/bin/KVX64.dll"
                  "${prefix}/${libraryDir}/libKVX64*.dylib")
expect("The library KVX64 is not installed in ${libraryDir}" library)
if(EXPECT_TOOL AND NOT EXISTS "${prefix}/bin/${name}" AND NOT EXISTS "${prefix}/bin/${name}.exe")
    message(FATAL_ERROR "The kvx tool is not installed as bin/${name}")
endif()
if(EXPECT_TOOL)
    file(GLOB manifestPage "${prefix}/share/man/man5/${name}-manifest.5*")
    expect("The manifest format's page is not installed as man5/${name}-manifest.5" manifestPage)
    # The tool says which Qt it was built with: the Qt 5 and Qt 6 tools stand side by side. A tool
    # for another system runs through the emulator, which finds KVX64.dll in the prefix's bin/.
    set(tool "${prefix}/bin/${name}")
    if(EXISTS "${tool}.exe")
        set(tool "${tool}.exe")
    endif()
    set(runTool)
    if(EMULATOR)
        set(runTool ${EMULATOR} "--dlls=${prefix}/bin")
    endif()
    run("${name} --version" ${runTool} "${tool}" --version)
    expect("${name} --version does not name Qt ${QT_VERSION}: ${runOutput}" runOutput MATCHES "\\(Qt ${QT_VERSION}\\.")
endif()
file(GLOB targetFiles "${prefix}/${LIBDIR}/cmake/${cmakeDir}/KVXTargets*.cmake")
foreach(file IN LISTS targetFiles)
    file(READ "${file}" text)
    string(FIND "${text}" "kvx_core" found)
    expect("The static core is exported in ${file}" found EQUAL -1)
endforeach()

# 2. The pkg-config file resolves to the installed headers and library.
# The host's pkg-config knows nothing of another system's files.
find_program(PKG_CONFIG pkg-config)
if(PKG_CONFIG AND NOT TOOLCHAIN_FILE)
    set(ENV{PKG_CONFIG_PATH} "${prefix}/${LIBDIR}/pkgconfig")
    run("pkg-config" "${PKG_CONFIG}" --cflags --libs ${name})
    string(REGEX MATCH "-I([^ \n]*/include/${name})( |\n|$)" match "${runOutput}")
    expect("pkg-config gives no include/${name}: ${runOutput}" match)
    expect("pkg-config's include folder has no headers: ${runOutput}" EXISTS ${CMAKE_MATCH_1}/IKVXFacade.h)
    string(FIND "${runOutput}" "-lKVX64" found)
    expect("pkg-config does not link KVX64: ${runOutput}" NOT found EQUAL -1)
    string(FIND "${runOutput}" "/${libraryDir}" found)
    expect("pkg-config does not name ${libraryDir}: ${runOutput}" NOT found EQUAL -1)
    run("pkg-config" "${PKG_CONFIG}" --print-requires ${name})
    string(STRIP "${runOutput}" requires)
    expect("pkg-config requires \"${requires}\", not Qt${QT_VERSION}Core" requires STREQUAL "Qt${QT_VERSION}Core")
endif()

# 3. Configure and build the consumer against the prefix only.
if(EXPECT_TOOL)
    set(encrypt ON)
else()
    set(encrypt OFF)
endif()
set(flagArgs)
if(SANITIZE_FLAGS)
    set(flagArgs "-DCMAKE_CXX_FLAGS=${SANITIZE_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${SANITIZE_FLAGS}"
                 "-DCMAKE_SHARED_LINKER_FLAGS=${SANITIZE_FLAGS}" "-DCMAKE_MODULE_LINKER_FLAGS=${SANITIZE_FLAGS}")
endif()
set(prefixPath "${prefix}" ${PREFIXES})
# One argument through run()'s argument list.
string(REPLACE ";" "\\;" prefixPath "${prefixPath}")
set(compilerArgs "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}")
if(TOOLCHAIN_FILE)
    set(compilerArgs ${toolchainArgs})
endif()
run("Configuring the consumer" "${CMAKE_COMMAND}" -S "${CONSUMER_SOURCE}" -B "${consumerBuild}"
    -G "${GENERATOR}" ${compilerArgs} "-DCMAKE_BUILD_TYPE=${BUILD_CONFIG}"
    "-DCMAKE_PREFIX_PATH=${prefixPath}" "-DCONSUMER_ENCRYPT=${encrypt}" ${flagArgs})
file(STRINGS "${consumerBuild}/CMakeCache.txt" kvxDir REGEX "^KVX_DIR:")
string(FIND "${kvxDir}" "${prefix}/" found)
expect("The consumer found another KVX: ${kvxDir}" NOT found EQUAL -1)

run("Building the consumer" "${CMAKE_COMMAND}" --build "${consumerBuild}" ${configArgs} --parallel 2)

# 4. The manifests stand next to the libraries, the template filled in.
set(bundles "${consumerBuild}/bundles")
file(READ "${bundles}/Greeter.manifest" greeterManifest)
string(REGEX MATCH "\"LoadDLL\": \\[\"([^\"]+)\"\\]" match "${greeterManifest}")
expect("Greeter.manifest does not name the library:\n${greeterManifest}"
       match AND EXISTS "${bundles}/${CMAKE_MATCH_1}")
string(FIND "${greeterManifest}" "\"1.2.0.0\"" found)
expect("Greeter.manifest does not carry the project's version:\n${greeterManifest}" NOT found EQUAL -1)
file(READ "${bundles}/Welcome.manifest" welcomeManifest)
string(FIND "${welcomeManifest}" "Bundle Name" found)
if(encrypt)
    expect("Welcome.manifest is not encrypted:\n${welcomeManifest}" found EQUAL -1)
else()
    expect("Welcome.manifest is not plain JSON:\n${welcomeManifest}" NOT found EQUAL -1)
endif()
# The installed tool finds nothing to warn about in them, and the installed schema accepts the
# plain one (where a Python with jsonschema is at hand).
if(EXPECT_TOOL)
    run("${name} check --strict" ${runTool} "${tool}" check --strict "${bundles}")
endif()
find_program(PYTHON3 python3)
if(PYTHON3)
    execute_process(COMMAND "${PYTHON3}" -c "import json, sys, jsonschema; jsonschema.validate(json.load(open(sys.argv[2])), json.load(open(sys.argv[1])))"
                            "${prefix}/share/${name}/kvx-manifest.schema.json" "${bundles}/Greeter.manifest"
        RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(err MATCHES "No module named .?jsonschema")
        message(STATUS "no jsonschema for ${PYTHON3}: the installed schema is not run")
    else()
        expect("The installed schema refuses Greeter.manifest (${rc}):\n${err}" rc EQUAL 0)
    endif()
endif()
file(GLOB_RECURSE strayManifests "${consumerBuild}/*.manifest")
list(LENGTH strayManifests manifestCount)
expect("Expected two manifests in the consumer's build tree: ${strayManifests}" manifestCount EQUAL 2)

# 5. Run the host on the build tree, then install the consumer and run it there.
file(GLOB host "${consumerBuild}/bin/consumer_host" "${consumerBuild}/bin/consumer_host.exe"
                "${consumerBuild}/bin/${BUILD_CONFIG}/consumer_host*")
expect("The consumer host was not built" host)
# A host for another system runs through the emulator, which finds KVX64.dll in the prefix's bin/.
set(runHost)
if(EMULATOR)
    set(runHost ${EMULATOR} "--dlls=${prefix}/bin")
endif()
run("Running the consumer host on its build tree" ${runHost} "${host}" "${bundles}")
message(STATUS "build tree:\n${runOutput}")
# The host runs on the library of this prefix, not on one installed elsewhere on the machine.
find_program(LDD ldd)
if(LDD AND CMAKE_HOST_SYSTEM_NAME STREQUAL "Linux" AND NOT TOOLCHAIN_FILE)
    run("ldd" "${LDD}" "${host}")
    string(REGEX MATCH "libKVX64\\.so[.0-9]* => ([^ ]+)" match "${runOutput}")
    get_filename_component(loaded "${CMAKE_MATCH_1}" REALPATH)
    get_filename_component(expectedLibrary "${prefix}/${libraryDir}" REALPATH)
    string(FIND "${loaded}" "${expectedLibrary}/" found)
    expect("The host loads ${CMAKE_MATCH_1}, not the library in ${prefix}/${libraryDir}:\n${runOutput}"
           found EQUAL 0)
endif()

run("Installing the consumer" "${CMAKE_COMMAND}" --install "${consumerBuild}" --prefix "${consumerInstall}"
    ${configArgs})
file(GLOB installedBundles LIST_DIRECTORIES true "${consumerInstall}/lib*/KVXConsumer/bundles")
expect("The consumer's bundles were not installed" installedBundles)
foreach(bundle Greeter Welcome)
    expect("${bundle}.manifest was not installed" EXISTS ${installedBundles}/${bundle}/${bundle}.manifest)
endforeach()
file(GLOB installedHost "${consumerInstall}/bin/consumer_host" "${consumerInstall}/bin/consumer_host.exe")
expect("The consumer host was not installed" installedHost)
run("Running the installed consumer host" ${runHost} "${installedHost}" "${installedBundles}")
message(STATUS "installation:\n${runOutput}")

# 6. Projects that use the other Qt are refused, whether they find it before KVX or after, and
#    the message names both. Only where the other Qt is installed.
foreach(order before after)
    set(project "${WORK_DIR}/other-qt-${order}")
    set(findQt "find_package(Qt${otherQt} QUIET COMPONENTS Core)\nif(NOT Qt${otherQt}Core_FOUND)\n    message(STATUS \"no Qt ${otherQt}\")\n    return()\nendif()\n")
    set(findKvx "find_package(KVX 1.0 REQUIRED NO_DEFAULT_PATH PATHS \"${prefix}\")\n")
    if(order STREQUAL "before")
        set(body "${findQt}${findKvx}")
    else()
        set(body "${findKvx}${findQt}")
    endif()
    file(WRITE "${project}/CMakeLists.txt"
         "cmake_minimum_required(VERSION 3.16)\nproject(OtherQt${order} LANGUAGES CXX)\n${body}")
    execute_process(COMMAND "${CMAKE_COMMAND}" -S "${project}" -B "${project}/build" -G "${GENERATOR}"
                            ${compilerArgs} "-DCMAKE_PREFIX_PATH=${PREFIXES}"
        RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 300)
    if(out MATCHES "no Qt ${otherQt}")
        message(STATUS "Qt ${otherQt} is not installed: the refusal (${order}) is not tried")
        continue()
    endif()
    expect("A project that finds Qt ${otherQt} ${order} KVX was not refused:\n${out}\n${err}" NOT rc EQUAL 0)
    string(REGEX REPLACE "[ \n]+" " " message "${err}")
    # Qt 6 itself stops a project that has found Qt 5 already (both define the target Qt::Core),
    # before KVX's own check at the end of the directory can run.
    if(order STREQUAL "after" AND otherQt STREQUAL "6" AND message MATCHES "Qt6CoreVersionlessTargets")
        continue()
    endif()
    foreach(qt ${QT_VERSION} ${otherQt})
        string(FIND "${message}" "Qt ${qt}" found)
        expect("The refusal (${order}) does not name Qt ${qt}:\n${err}" NOT found EQUAL -1)
    endforeach()
endforeach()
