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

marlowen_test(NAME engine_helper_test
  SOURCES engine_helper_test.cpp
  LIBS marlowen_app)

marlowen_test(NAME skin_library_test
  SOURCES skin_library_test.cpp
  LIBS marlowen_app Qt6::Widgets
  ENV QT_QPA_PLATFORM=offscreen)

# The pop-up's geometry is checked on a screen of 1024 x 768.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/screen-1024x768.json
  "{\"screens\": [{\"name\": \"screen\", \"x\": 0, \"y\": 0, \"width\": 1024, \"height\": 768, \"logicalDpi\": 96, \"dpr\": 1}]}\n")
marlowen_test(NAME notice_popup_test
  SOURCES notice_popup_test.cpp $<TARGET_OBJECTS:app_test_main>
  LIBS marlowen_app Qt6::Test PkgConfig::HTTPLIB
  ENV QT_QPA_PLATFORM=offscreen:configfile=${CMAKE_CURRENT_BINARY_DIR}/screen-1024x768.json)

marlowen_test(NAME startup_test
  SOURCES startup_test.cpp $<TARGET_OBJECTS:app_test_main>
  LIBS marlowen_app Qt6::Test PkgConfig::HTTPLIB
  ENV ${qt_test_env})

# The real program as the second copy, watched on the X display.
find_package(X11 REQUIRED)
marlowen_test(NAME single_instance_program_test
  SOURCES single_instance_program_test.cpp single_instance_test_support.h
  LIBS marlowen_app X11::X11
  LABELS browser
  ENV QTWEBENGINE_DISABLE_SANDBOX=1 QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu)
target_compile_definitions(single_instance_program_test PRIVATE MARLOWEN_PROGRAM="$<TARGET_FILE:marlowen>")
add_dependencies(single_instance_program_test marlowen)

# Whether a desktop bus answers, at every form of address.
marlowen_test(NAME desktop_bus_test
  SOURCES desktop_bus_test.cpp
  LIBS marlowen_app)

# The real program's start: quiet, and as root with the browser's sandbox on, and with a
# desktop bus that never answers.
marlowen_test(NAME program_start_test
  SOURCES program_start_test.cpp single_instance_test_support.h
  LIBS marlowen_app X11::X11
  LABELS browser)
target_compile_definitions(program_start_test PRIVATE MARLOWEN_PROGRAM="$<TARGET_FILE:marlowen>")
add_dependencies(program_start_test marlowen)

# The notice pop-up's caption as the window manager reads it, on the X display.
marlowen_test(NAME window_caption_test
  SOURCES window_caption_test.cpp $<TARGET_OBJECTS:app_test_main>
  LIBS marlowen_app Qt6::Test PkgConfig::XCB
  LABELS browser
  ENV QT_QPA_PLATFORM=xcb)
# Close, then start again at once, on a run record of ten lists of a million rows: the
# real demo flavour twice. Slow (it writes the record first) and whole-program, so alone
# and only in the main build.
find_package(SQLite3 REQUIRED)
marlowen_test(NAME close_then_start_test
  SOURCES close_then_start_test.cpp single_instance_test_support.h
  LIBS marlowen_app X11::X11 SQLite::SQLite3
  LABELS browser
  ENV QTWEBENGINE_DISABLE_SANDBOX=1 QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu)
target_compile_definitions(close_then_start_test PRIVATE MARLOWEN_DEMO_PROGRAM="$<TARGET_FILE:marlowen-demo>"
                           MARLOWEN_SELLER_LIFE="$<TARGET_FILE:seller_life>")
add_dependencies(close_then_start_test marlowen-demo seller_life)
set_tests_properties(close_then_start_test PROPERTIES RUN_SERIAL TRUE)
