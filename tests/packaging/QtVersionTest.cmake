# Configures the KVX source with Qt majors other than 5 and 6: each configure must stop, with a
# message that names the variable and the value given.
#
# Run with cmake -P and: SOURCE_DIR, WORK_DIR, GENERATOR.

cmake_minimum_required(VERSION 3.16)

file(REMOVE_RECURSE "${WORK_DIR}")
set(index 0)
foreach(value 4 7 6.4 Qt6 " 5" "")
    math(EXPR index "${index} + 1")
    execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${WORK_DIR}/${index}" -G "${GENERATOR}"
                            "-DKVX_QT_VERSION=${value}"
        RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 300)
    if(rc EQUAL 0)
        message(FATAL_ERROR "KVX_QT_VERSION=\"${value}\" was accepted:\n${out}")
    endif()
    string(REGEX REPLACE "[ \n]+" " " message "${err}")
    string(FIND "${message}" "KVX_QT_VERSION must be 5 or 6, not \"${value}\"" found)
    if(found EQUAL -1)
        message(FATAL_ERROR "KVX_QT_VERSION=\"${value}\" stopped without saying why:\n${err}")
    endif()
endforeach()
