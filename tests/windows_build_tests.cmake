# windows_build_tests.cmake: the Windows build's own tests (run through wine by ctest) and the programs the Linux tests run under wine.

# The programs pointed at the fixture site, as in the Linux build.
coursedl_executable(coursedl-fixture "127.0.0.1:${FIXTURE_PORT}")

# One file downloaded by the program's own downloader, for the Linux downloader tests.
add_executable(download_probe download_probe_main.cpp)
target_link_libraries(download_probe PRIVATE coursedl_core)

add_library(test_support STATIC fake_page.cpp)
target_include_directories(test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(test_support PUBLIC coursedl_core GTest::gtest)
add_library(test_settings OBJECT ${PROJECT_SOURCE_DIR}/src/site/build_settings.cpp)
target_compile_definitions(test_settings PRIVATE SITE_HOST="127.0.0.1:${FIXTURE_PORT}")
target_include_directories(test_settings PRIVATE ${PROJECT_SOURCE_DIR}/src)

function(coursedl_test name)
  add_executable(${name} ${ARGN} $<TARGET_OBJECTS:test_settings>)
  target_link_libraries(${name} PRIVATE test_support GTest::gtest_main shell32)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix;WINEDEBUG=-all;LANG=C.UTF-8")
endfunction()

# file_names_test.cpp holds the POSIX folder names (and needs the POSIX test support);
# names_win32_test.cpp the Windows ones.
coursedl_test(rules_test links_test.cpp replies_test.cpp command_line_test.cpp episodes_test.cpp
  download_phase_test.cpp names_win32_test.cpp page_failure_test.cpp batch_file_test.cpp settings_file_test.cpp playlist_test.cpp)
coursedl_test(devtools_test devtools_test.cpp)
coursedl_test(page_reading_test course_page_test.cpp quality_test.cpp course_listing_test.cpp)
coursedl_test(platform_win32_test platform_win32_test.cpp child_command_line_win32_test.cpp)
# Its pipe test starts the relay's echo child, built beside it.
add_dependencies(platform_win32_test pipe-echo-child)
