# Runs a table generator and compares what it writes with the checked-in
# file, byte for byte: cmake -DGENERATOR=prog -DCHECKED_IN=file -DOUTPUT=file -P
# compare_generated.cmake
execute_process(COMMAND ${GENERATOR} OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${GENERATOR} failed: ${status}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUTPUT} ${CHECKED_IN} RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "${CHECKED_IN} is not what ${GENERATOR} writes (${OUTPUT}): "
                      "regenerate it, or undo the hand edit")
endif()
