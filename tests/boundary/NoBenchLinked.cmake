# cmake -DFILES="a;b" -P NoBenchLinked.cmake: fails when one of the files
# needs the bench library or takes one of its symbols at load time. The
# engine and the console programmer bind the bench by name, if at all.
find_program(READELF readelf REQUIRED)
foreach(file ${FILES})
  execute_process(COMMAND ${READELF} -d -W --dyn-syms ${file} OUTPUT_VARIABLE dynamic
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot read ${file}")
  endif()
  if(dynamic MATCHES "NEEDED[^\n]*qel_bench")
    message(FATAL_ERROR "${file} links the bench library")
  endif()
  if(dynamic MATCHES "UND[^\n]*(QelBench|QelAutomation)")
    message(FATAL_ERROR "${file} takes a bench entry point at load time")
  endif()
endforeach()
