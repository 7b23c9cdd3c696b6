# Installs the KVX build into a fresh prefix, then builds the separate project tests/consumer
# against that prefix alone (find_package(KVX) through CMAKE_PREFIX_PATH) and runs its host, from
# the consumer's build tree and from its own installation: the two bundles must start and find
# each other's services.
#
# Run with cmake -P and these variables:
#   KVX_BUILD_DIR      the KVX build to install
#   CONSUMER_SOURCE    the consumer project
#   WORK_DIR           scratch folder, emptied first
#   GENERATOR, CXX_COMPILER, BUILD_CONFIG
#   EXPECT_TOOL        ON when the KVX build has the kvx tool (the consumer then encrypts a manifest)
#   SANITIZE_FLAGS     compiler and linker flags matching a sanitizer build of KVX (may be empty)

cmake_minimum_required(VERSION 3.16)

foreach(var KVX_BUILD_DIR CONSUMER_SOURCE WORK_DIR GENERATOR CXX_COMPILER)
    if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
        message(FATAL_ERROR "ConsumerTest.cmake: ${var} is not set")
    endif()
endforeach()
# A build without a configuration installs its "noconfig" files only without --config.
set(configArgs)
if(BUILD_CONFIG)
    set(configArgs --config "${BUILD_CONFIG}")
endif()

set(prefix "${WORK_DIR}/prefix")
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

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

# 1. Install KVX.
run("Installing KVX" "${CMAKE_COMMAND}" --install "${KVX_BUILD_DIR}" --prefix "${prefix}" ${configArgs})

foreach(file include/kvx/IKVXFacade.h include/kvx/KVXBundle.h include/kvx/KVXGlobal.h
             lib/cmake/KVX/KVXConfig.cmake lib/cmake/KVX/KVXConfigVersion.cmake
             lib/cmake/KVX/KVXTargets.cmake lib/cmake/KVX/KVXFunctions.cmake lib/pkgconfig/kvx.pc)
    if(NOT EXISTS "${prefix}/${file}")
        message(FATAL_ERROR "Not installed: ${file}")
    endif()
endforeach()
file(GLOB library "${prefix}/lib/libKVX64.so*" "${prefix}/bin/KVX64.dll" "${prefix}/lib/libKVX64*.dylib")
expect("The library KVX64 is not installed" library)
if(EXPECT_TOOL AND NOT EXISTS "${prefix}/bin/kvx" AND NOT EXISTS "${prefix}/bin/kvx.exe")
    message(FATAL_ERROR "The kvx tool is not installed")
endif()
file(GLOB targetFiles "${prefix}/lib/cmake/KVX/KVXTargets*.cmake")
foreach(file IN LISTS targetFiles)
    file(READ "${file}" text)
    string(FIND "${text}" "kvx_core" found)
    expect("The static core is exported in ${file}" found EQUAL -1)
endforeach()

# 2. The pkg-config file resolves to the installed headers and library.
find_program(PKG_CONFIG pkg-config)
if(PKG_CONFIG)
    set(ENV{PKG_CONFIG_PATH} "${prefix}/lib/pkgconfig")
    run("pkg-config" "${PKG_CONFIG}" --cflags --libs kvx)
    string(REGEX MATCH "-I([^ \n]*/include/kvx)" match "${runOutput}")
    expect("pkg-config gives no include/kvx: ${runOutput}" match)
    expect("pkg-config's include folder has no headers: ${runOutput}" EXISTS ${CMAKE_MATCH_1}/IKVXFacade.h)
    string(FIND "${runOutput}" "-lKVX64" found)
    expect("pkg-config does not link KVX64: ${runOutput}" NOT found EQUAL -1)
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
run("Configuring the consumer" "${CMAKE_COMMAND}" -S "${CONSUMER_SOURCE}" -B "${consumerBuild}"
    -G "${GENERATOR}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}" "-DCMAKE_BUILD_TYPE=${BUILD_CONFIG}"
    "-DCMAKE_PREFIX_PATH=${prefix}" "-DCONSUMER_ENCRYPT=${encrypt}" ${flagArgs})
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
file(GLOB_RECURSE strayManifests "${consumerBuild}/*.manifest")
list(LENGTH strayManifests manifestCount)
expect("Expected two manifests in the consumer's build tree: ${strayManifests}" manifestCount EQUAL 2)

# 5. Run the host on the build tree, then install the consumer and run it there.
file(GLOB host "${consumerBuild}/bin/consumer_host" "${consumerBuild}/bin/${BUILD_CONFIG}/consumer_host*")
expect("The consumer host was not built" host)
run("Running the consumer host on its build tree" "${host}" "${bundles}")
message(STATUS "build tree:\n${runOutput}")

run("Installing the consumer" "${CMAKE_COMMAND}" --install "${consumerBuild}" --prefix "${consumerInstall}"
    ${configArgs})
file(GLOB installedBundles LIST_DIRECTORIES true "${consumerInstall}/lib*/KVXConsumer/bundles")
expect("The consumer's bundles were not installed" installedBundles)
foreach(bundle Greeter Welcome)
    expect("${bundle}.manifest was not installed" EXISTS ${installedBundles}/${bundle}/${bundle}.manifest)
endforeach()
run("Running the installed consumer host" "${consumerInstall}/bin/consumer_host" "${installedBundles}")
message(STATUS "installation:\n${runOutput}")
