# Tests of the single-instance guard, the skin library, the start-up sequence and the
# notice pop-up (included from this folder's CMakeLists.txt).

add_executable(single_instance_probe single_instance_probe.cpp)
target_link_libraries(single_instance_probe PRIVATE marlowen_app)
target_include_directories(single_instance_probe PRIVATE ${PROJECT_SOURCE_DIR}/tests)
marlowen_warnings(single_instance_probe)

marlowen_test(NAME single_instance_test
  SOURCES single_instance_test.cpp
  LIBS marlowen_app)
target_compile_definitions(single_instance_test PRIVATE
  SINGLE_INSTANCE_PROBE="$<TARGET_FILE:single_instance_probe>")
add_dependencies(single_instance_test single_instance_probe)

marlowen_test(NAME skin_library_test
  SOURCES skin_library_test.cpp
  LIBS marlowen_app Qt6::Widgets
  ENV QT_QPA_PLATFORM=offscreen)
