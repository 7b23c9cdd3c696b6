# cmake -DKVX=<kvx> -DINPUT=<plain manifest> -DOUTPUT=<encrypted manifest> -P EncryptManifest.cmake
execute_process(COMMAND "${KVX}" encrypt "${INPUT}" OUTPUT_FILE "${OUTPUT}.tmp" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    file(REMOVE "${OUTPUT}.tmp")
    message(FATAL_ERROR "kvx encrypt failed on ${INPUT}")
endif()
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
