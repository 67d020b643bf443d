# cmake -DCOMPILER=... -DHEADER=... -DSOURCE=... -DNAMES=a;b;c -P expect_refused.cmake
# Compiles SOURCE with the portability check's header forced ahead of it, and passes only
# when the compiler refuses every one of NAMES as poisoned.
execute_process(COMMAND ${COMPILER} -std=c++20 -fsyntax-only -include ${HEADER} ${SOURCE}
                RESULT_VARIABLE result ERROR_VARIABLE output OUTPUT_VARIABLE output)
if(result EQUAL 0)
  message(FATAL_ERROR "the portability check let POSIX-only calls through")
endif()
foreach(name IN LISTS NAMES)
  if(NOT output MATCHES "poisoned \"${name}\"")
    message(FATAL_ERROR "the portability check did not refuse ${name}:\n${output}")
  endif()
endforeach()
