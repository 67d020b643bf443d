# Installed as a desktop program (cmake --install, GNUInstallDirs) and packaged as a .deb
# (CPack). The product goes to bin/; its skin library, the demo flavour, the marketplace
# stand-in and the stand-in's certificate to a folder of their own under the library folder.
# /usr/bin/marlowen-demo starts the stand-in and then the demo flavour.
include(GNUInstallDirs)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(marlowen_private_dir ${CMAKE_INSTALL_LIBDIR}/marlowen)
file(RELATIVE_PATH MARLOWEN_PRIVATE_FROM_BIN
     ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_PREFIX}/${marlowen_private_dir})

# The program looks for its skin library there, relative to its own folder, so the same
# program works wherever the package is unpacked.
set_property(SOURCE ${PROJECT_SOURCE_DIR}/src/app/qt_backends/skin_library.cpp TARGET_DIRECTORY marlowen_app
             APPEND PROPERTY COMPILE_DEFINITIONS MARLOWEN_INSTALLED_SKIN_FOLDER="${MARLOWEN_PRIVATE_FROM_BIN}")

install(TARGETS marlowen RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS marlowen-demo marketplace RUNTIME DESTINATION ${marlowen_private_dir})
install(TARGETS marlowen_skin_library LIBRARY DESTINATION ${marlowen_private_dir}
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(FILES ${MARLOWEN_DEMO_CERT} ${MARLOWEN_DEMO_KEY} DESTINATION ${marlowen_private_dir}/demo-tls)

# A buyer file and an order export for the demo, where Debian keeps a package's examples;
# the launcher names them.
# The build tree holds a copy at the same place relative to the launcher built there, so
# that ./run demo names a file that exists.
set(marlowen_examples_dir ${CMAKE_INSTALL_DATADIR}/doc/marlowen/examples)
set(marlowen_samples buyers-gbk.txt orders-gbk.csv)
foreach(sample IN LISTS marlowen_samples)
  install(FILES ${PROJECT_SOURCE_DIR}/samples/${sample} DESTINATION ${marlowen_examples_dir})
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME marlowen)
file(RELATIVE_PATH MARLOWEN_EXAMPLES_FROM_BIN
     ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_PREFIX}/${marlowen_examples_dir})
foreach(sample IN LISTS marlowen_samples)
  configure_file(${PROJECT_SOURCE_DIR}/samples/${sample}
                 ${CMAKE_BINARY_DIR}/packaging/${MARLOWEN_EXAMPLES_FROM_BIN}/${sample} COPYONLY)
endforeach()

# The demo's launcher, with the ports the demo flavour is built with (src/platform/settings.h).
file(READ ${PROJECT_SOURCE_DIR}/src/platform/settings.h settings_header)
string(REGEX MATCH "kDemoPort = ([0-9]+)" _ "${settings_header}")
set(MARLOWEN_DEMO_PORT ${CMAKE_MATCH_1})
string(REGEX MATCH "kDemoTlsPort = ([0-9]+)" _ "${settings_header}")
set(MARLOWEN_DEMO_TLS_PORT ${CMAKE_MATCH_1})
if(NOT MARLOWEN_DEMO_PORT OR NOT MARLOWEN_DEMO_TLS_PORT)
  message(FATAL_ERROR "src/platform/settings.h: kDemoPort and kDemoTlsPort not found")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/platform/settings.h)
configure_file(${PROJECT_SOURCE_DIR}/packaging/marlowen-demo.in ${CMAKE_BINARY_DIR}/packaging/marlowen-demo @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(PROGRAMS ${CMAKE_BINARY_DIR}/packaging/marlowen-demo DESTINATION ${CMAKE_INSTALL_BINDIR})
# A shell script over the stand-in: the sanitizer build has nothing to add.
if(MARLOWEN_BUILD_TESTS)
  add_test(NAME demo_launcher_test
    COMMAND ${PROJECT_SOURCE_DIR}/packaging/tests/demo_launcher_test.sh ${CMAKE_BINARY_DIR}/packaging/marlowen-demo
            $<TARGET_FILE:marketplace> ${MARLOWEN_DEMO_TLS_DIR})
  set_tests_properties(demo_launcher_test PROPERTIES TIMEOUT 900 LABELS no-asan)
endif()

# The menu entry and its icon, drawn once as SVG and rendered for each size of the theme.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/marlowen.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/marlowen.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
set(icon_files)
foreach(size 16 22 24 32 48 64 128 256)
  set(icon ${CMAKE_BINARY_DIR}/packaging/icons/${size}x${size}/marlowen.png)
  add_custom_command(OUTPUT ${icon}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging/icons/${size}x${size}
    COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${icon} ${PROJECT_SOURCE_DIR}/packaging/marlowen.svg
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/marlowen.svg VERBATIM)
  list(APPEND icon_files ${icon})
  install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

# What Debian asks of every package: the copyright, a changelog and the manual page, the
# last two compressed without a time stamp.
set(changelog ${CMAKE_BINARY_DIR}/packaging/changelog)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${changelog} @ONLY)
set(manual ${CMAKE_BINARY_DIR}/packaging/marlowen.1)
configure_file(${PROJECT_SOURCE_DIR}/packaging/marlowen.1 ${manual} COPYONLY)
foreach(file ${changelog} ${manual})
  add_custom_command(OUTPUT ${file}.gz COMMAND gzip -9 -n -f -k ${file} DEPENDS ${file} VERBATIM)
endforeach()
file(CREATE_LINK marlowen.1.gz ${CMAKE_BINARY_DIR}/packaging/marlowen-demo.1.gz SYMBOLIC)
add_custom_target(marlowen_package_files ALL DEPENDS ${icon_files} ${changelog}.gz ${manual}.gz)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${changelog}.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/marlowen)
install(FILES ${manual}.gz ${CMAKE_BINARY_DIR}/packaging/marlowen-demo.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME marlowen)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Tarnwick)
set(CPACK_PACKAGE_CONTACT "Tarnwick <dev@tarnwick.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Taobao seller's tool: buyers into the shop CRM under a customer tag")
set(CPACK_PACKAGE_DESCRIPTION
    "Marlowen turns a plain list of buyers' Wangwang IDs into members of a Taobao
shop's CRM and files every new member under one of the shop's customer tags.
The seller signs in inside the program's embedded browser; parallel workers
then look each buyer up, add the buyer as a member and put the member into
the tag.
.
marlowen-demo runs the same program against a marketplace stand-in on this
machine.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "http://www.tarnwick.com")
# Libraries come from shlibdeps; what is loaded without being linked is named here: the
# browser engine's helper process, a font for the Chinese texts and Qt's own texts in Chinese.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6webenginecore6-bin, fonts-wqy-microhei | fonts-noto-cjk, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
