# Helpers that keep every layer's CMakeLists short and alike.

# marlowen_layer(NAME <layer> SOURCES ... DEPS ...): the static library marlowen_<layer>,
# public include root src/ so that users write #include "text/text.h".
function(marlowen_layer)
  cmake_parse_arguments(L "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_library(marlowen_${L_NAME} STATIC ${L_SOURCES})
  target_include_directories(marlowen_${L_NAME} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(marlowen_${L_NAME} PUBLIC ${L_DEPS})
  marlowen_warnings(marlowen_${L_NAME})
endfunction()

function(marlowen_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                                           -Wno-sign-conversion -Werror=return-type)
endfunction()

# marlowen_test(NAME <name> SOURCES ... LIBS ... [LABELS ...] [ENV ...] [TIMEOUT s]):
# one GoogleTest executable, registered with CTest as one test.
function(marlowen_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  marlowen_warnings(${T_NAME})
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  # ctest's limit is a guard against a hang, never a limit on speed: the whole-program tests
  # under the sanitizers on a busy machine take minutes.
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 900)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT}
                       WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  if(T_LABELS)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
  endif()
  # The program keeps its run's record in the seller's data folder: each test its own,
  # never the machine's.
  list(APPEND T_ENV XDG_DATA_HOME=${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}.data-home)
  set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${T_ENV}")
endfunction()

# marlowen_bench(NAME <name> SOURCES ... LIBS ...): a Google Benchmark executable.
function(marlowen_bench)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark)
  target_include_directories(${B_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/bench)
  marlowen_warnings(${B_NAME})
  set_property(GLOBAL APPEND PROPERTY MARLOWEN_BENCHES ${B_NAME})
endfunction()
