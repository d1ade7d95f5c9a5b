# Runs the example generator into OUTPUT and compares each bitmap with its copy in EXPECTED.
#   cmake -DGENERATOR=... -DEXPECTED=... -DOUTPUT=... -P check_generated.cmake
file(REMOVE_RECURSE ${OUTPUT})
execute_process(COMMAND ${GENERATOR} ${OUTPUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the generator failed with status ${status}")
endif()
foreach(name bild.bmp oben.bmp unten.bmp)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUTPUT}/${name} ${EXPECTED}/${name}
                  RESULT_VARIABLE differs)
  if(differs)
    message(FATAL_ERROR "${EXPECTED}/${name} is not what the generator makes; "
                        "run examples/refresh to bring the copies up to date")
  endif()
endforeach()
