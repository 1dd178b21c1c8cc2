# Compares the class layouts that the interface harness declares with those
# of the project's headers: cmake -DHARNESS=<exe> -DPROJECT=<exe> -P <this>.
execute_process(COMMAND ${HARNESS} layout RESULT_VARIABLE harness_rc
                OUTPUT_VARIABLE harness_out ERROR_VARIABLE harness_err)
execute_process(COMMAND ${PROJECT} RESULT_VARIABLE project_rc
                OUTPUT_VARIABLE project_out ERROR_VARIABLE project_err)
if(NOT harness_rc EQUAL 0 OR NOT project_rc EQUAL 0)
  message(FATAL_ERROR "layout programs failed: ${harness_rc} ${harness_err} ${project_rc} ${project_err}")
endif()
if(harness_out STREQUAL "")
  message(FATAL_ERROR "no layout printed")
endif()
if(NOT harness_out STREQUAL project_out)
  message(FATAL_ERROR "class layouts differ\n--- documented layout:\n${harness_out}\n--- project's headers:\n${project_out}")
endif()
message(STATUS "class layouts agree:\n${harness_out}")
