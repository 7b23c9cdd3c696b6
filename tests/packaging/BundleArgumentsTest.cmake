# kvx_add_bundle refuses, at configure time and with a message that says what to write instead,
# the arguments of a manifest the framework would read otherwise than meant. Each case is a small
# project without a compiler, which stops at the mistake.
#
# Run with cmake -P and: FUNCTIONS (KVXFunctions.cmake), WORK_DIR, GENERATOR.

cmake_minimum_required(VERSION 3.16)

file(REMOVE_RECURSE "${WORK_DIR}")
# Each case: the arguments after NAME and SOURCES, a bar, then what the message must say.
set(cases
    "VERSION 1.0 TYPE onlyLoad|VERSION \"1.0\" must have four \".\"-separated fields"
    "VERSION 1.0.0.a TYPE onlyLoad|each digits, \"~\" or empty"
    "VERSION 1.0.0.0 TYPE initialise|TYPE \"initialise\" must be onlyLoad or initialize"
    "TYPE onlyLoad|give VERSION and TYPE"
    "VERSION 1.0.0.0 TYPE onlyLoad REQUIRES Core|REQUIRES \"Core\" needs a name and a version pattern, as \"Core 1.~.~.~\""
    "VERSION 1.0.0.0 TYPE onlyLoad OPTIONAL \"Log\"|OPTIONAL \"Log\" needs a name and a version pattern"
    "VERSION 1.0.0.0 TYPE onlyLoad BUNDLE_NAME \"a$<1:b>\"|which CMake would read as a generator expression"
    "MANIFEST m.manifest.in VERSION 1.0.0.0|VERSION is for a manifest kvx_add_bundle writes"
)
set(index 0)
foreach(case IN LISTS cases)
    math(EXPR index "${index} + 1")
    string(FIND "${case}" "|" bar)
    string(SUBSTRING "${case}" 0 ${bar} arguments)
    math(EXPR bar "${bar} + 1")
    string(SUBSTRING "${case}" ${bar} -1 expected)
    set(project "${WORK_DIR}/${index}")
    file(WRITE "${project}/m.manifest.in" "{}\n")
    file(WRITE "${project}/CMakeLists.txt"
"cmake_minimum_required(VERSION 3.16)
project(BundleArguments LANGUAGES NONE)
add_library(KVX::KVX64 INTERFACE IMPORTED)
add_library(Qt5::Core INTERFACE IMPORTED)
set(KVX_QT_VERSION 5)
include(\"${FUNCTIONS}\")
kvx_add_bundle(NAME b SOURCES b.cpp ${arguments} NO_INSTALL)
")
    execute_process(COMMAND "${CMAKE_COMMAND}" -S "${project}" -B "${project}/build" -G "${GENERATOR}"
        RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 300)
    if(rc EQUAL 0)
        message(FATAL_ERROR "kvx_add_bundle(${arguments}) was accepted:\n${out}")
    endif()
    string(REGEX REPLACE "[ \n]+" " " message "${err}")
    string(FIND "${message}" "${expected}" found)
    if(found EQUAL -1)
        message(FATAL_ERROR "kvx_add_bundle(${arguments}) stopped without saying \"${expected}\":\n${err}")
    endif()
endforeach()
