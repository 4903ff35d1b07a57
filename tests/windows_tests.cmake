# windows_tests.cmake: Linux tests that run the programs of the Windows build (COURSEDL_WINDOWS_BUILD)
# under wine, against this build's loopback servers and fixture site.
find_program(WINE_PROGRAM wine REQUIRED)
set(WINE_PREFIX "${COURSEDL_WINDOWS_BUILD}/wine-prefix")
# The Windows program's browser: the test relay, which carries its pipe to this machine's Chromium.
# The program runs only a browser no one else can change, so the relay is copied into a folder of
# the user's own in the prefix (the checkout may sit under /tmp, which Windows sees as everyone's).
set(RELAY_FOLDER "coursedl-test-relay")
set(BROWSER_RELAY "C:/${RELAY_FOLDER}/browser-relay.exe")
set(WINE_ENVIRONMENT "WINEPREFIX=${WINE_PREFIX};WINEDEBUG=-all;LANG=C.UTF-8;COURSEDL_BROWSER=${BROWSER_RELAY}")
add_test(NAME windows_relay_place COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/place_relay.sh
  "${WINE_PREFIX}" "${COURSEDL_WINDOWS_BUILD}/browser-relay.exe" "${RELAY_FOLDER}")
set_tests_properties(windows_relay_place PROPERTIES FIXTURES_SETUP windows_relay)

# One launcher per Windows program: runs it under wine, so the Linux runners start it like any program.
set(WINE_LAUNCHERS "${CMAKE_CURRENT_BINARY_DIR}/wine")
foreach(program coursedl-fixture download_probe)
  file(WRITE "${WINE_LAUNCHERS}/${program}"
    "#!/bin/sh\n# Runs ${program}.exe of the Windows build under wine.\n"
    ": \"\${WINEPREFIX:=${WINE_PREFIX}}\"\nexport WINEPREFIX WINEDEBUG=-all\n"
    "exec \"${WINE_PROGRAM}\" \"${COURSEDL_WINDOWS_BUILD}/tests/${program}.exe\" \"$@\"\n")
  file(CHMOD "${WINE_LAUNCHERS}/${program}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)
endforeach()

function(coursedl_windows_test name)
  coursedl_test(${name} ${ARGN})
  target_compile_definitions(${name} PRIVATE WINE_PROGRAM="${WINE_PROGRAM}" WINE_LAUNCHERS="${WINE_LAUNCHERS}/"
    WINDOWS_BUILD_DIR="${COURSEDL_WINDOWS_BUILD}/" BROWSER_RELAY="${BROWSER_RELAY}")
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${WINE_ENVIRONMENT}")
endfunction()

coursedl_windows_test(windows_downloader_test windows_downloader_test.cpp)
coursedl_windows_test(windows_program_test windows_program_test.cpp)
set_tests_properties(windows_program_test PROPERTIES RESOURCE_LOCK fixture_port FIXTURES_REQUIRED windows_relay)

# The zip package_made made; its exe runs under wine.
coursedl_windows_test(windows_zip_test windows_zip_test.cpp)
target_compile_definitions(windows_zip_test PRIVATE PACKAGES_DIR="${PACKAGES_DIR}")
set_tests_properties(windows_zip_test PROPERTIES FIXTURES_REQUIRED packages)

# The Windows program in a real terminal (tmux) under wine: the same script, the same cases as the
# Linux one.
add_test(NAME windows_terminal_test COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/terminal_test.sh
  ${WINE_LAUNCHERS}/coursedl-fixture $<TARGET_FILE:fixture-site> ${FIXTURE_PORT})
# The .exe itself too, for a run started from wine's cmd.
set_tests_properties(windows_terminal_test PROPERTIES RESOURCE_LOCK fixture_port TIMEOUT 600 FIXTURES_REQUIRED windows_relay
  ENVIRONMENT "${WINE_ENVIRONMENT};COURSEDL_WINDOWS_EXE=${COURSEDL_WINDOWS_BUILD}/tests/coursedl-fixture.exe")
