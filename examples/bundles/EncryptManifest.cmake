# cmake -DKVX=<kvx> [-DEMULATOR=<program;arguments>] -DINPUT=<plain manifest> -DOUTPUT=<encrypted manifest>
#       -P EncryptManifest.cmake
# EMULATOR runs a kvx built for another system (Wine, for a build for Windows on Linux).
execute_process(COMMAND ${EMULATOR} "${KVX}" encrypt "${INPUT}" OUTPUT_FILE "${OUTPUT}.tmp" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    file(REMOVE "${OUTPUT}.tmp")
    message(FATAL_ERROR "kvx encrypt failed on ${INPUT}")
endif()
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
