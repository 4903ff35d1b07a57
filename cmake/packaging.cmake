# packaging.cmake: what the user's packages hold, made with CPack (package.sh calls it): on Linux
# the Debian package (/usr/bin/coursedl, its man page and its bash completion), on Windows the zip (coursedl.exe and a
# README for a Windows user).
set(CPACK_PACKAGE_NAME coursedl)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "downloads the videos and subtitles of an open course")
set(CPACK_PACKAGE_CONTACT "coursedl maintainers <coursedl@localhost>")
set(CPACK_STRIP_FILES ON)
# A package holds what the build made; it does not build the tests first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

if(WIN32)
  install(TARGETS coursedl RUNTIME DESTINATION .)
  # Notepad and the console read it best with Windows line endings and a UTF-8 signature.
  configure_file("${PROJECT_SOURCE_DIR}/packaging/README-windows.txt" "${CMAKE_BINARY_DIR}/packaging/README.txt"
    @ONLY NEWLINE_STYLE WIN32)
  install(FILES "${CMAKE_BINARY_DIR}/packaging/README.txt" DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "coursedl-${PROJECT_VERSION}-windows-x64")
else()
  install(TARGETS coursedl RUNTIME DESTINATION bin)
  # The man page is the help text, laid out by help2man from the built program's --help and --version,
  # with the sections a man page has beyond it (examples kept as typed, environment, files, exit status).
  find_program(HELP2MAN help2man)
  if(HELP2MAN AND NOT CMAKE_CROSSCOMPILING)
    set(MAN_PAGE "${CMAKE_BINARY_DIR}/packaging/coursedl.1.gz")
    configure_file("${PROJECT_SOURCE_DIR}/packaging/coursedl.h2m.in" "${CMAKE_BINARY_DIR}/packaging/coursedl.h2m" @ONLY)
    # help2man reads the options from this: --help without what the page's own sections say.
    set(HELP_FOR_MAN "${CMAKE_BINARY_DIR}/packaging/coursedl")
    file(GENERATE OUTPUT "${HELP_FOR_MAN}" INPUT "${PROJECT_SOURCE_DIR}/packaging/help_for_man.sh.in"
      FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    add_custom_command(OUTPUT "${MAN_PAGE}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/packaging"
      COMMAND ${HELP2MAN} --no-info --no-discard-stderr --section 1 --locale=C.UTF-8
        --name "downloads the videos and subtitles of an open course" --include "${CMAKE_BINARY_DIR}/packaging/coursedl.h2m"
        --output "${CMAKE_BINARY_DIR}/packaging/coursedl.1"
        ./coursedl
      # -n: no name or time in the header, so the same page gives the same bytes.
      COMMAND gzip -9nf "${CMAKE_BINARY_DIR}/packaging/coursedl.1"
      DEPENDS coursedl "${PROJECT_SOURCE_DIR}/packaging/coursedl.h2m.in" "${PROJECT_SOURCE_DIR}/packaging/help_for_man.sh.in"
      # help2man hands the program's path to a shell unquoted: a checkout under a folder with a blank
      # in its name needs the short name.
      WORKING_DIRECTORY "${CMAKE_BINARY_DIR}/packaging"
      VERBATIM)
    add_custom_target(coursedl-man ALL DEPENDS "${MAN_PAGE}")
    install(FILES "${MAN_PAGE}" DESTINATION share/man/man1)
  else()
    message(STATUS "help2man not found: the Debian package will have no man page (tools/install-packages.sh help2man)")
  endif()
  # Bash completion: the options, their values and file names, where bash-completion loads it; made
  # from the option table by a native tool, so it names every option the program takes.
  set(COMPLETION_FILE "${CMAKE_BINARY_DIR}/packaging/coursedl.bash-completion")
  add_executable(coursedl-completion "${PROJECT_SOURCE_DIR}/src/app/bash_completion_main.cpp"
    "${PROJECT_SOURCE_DIR}/src/site/build_settings.cpp")
  target_compile_definitions(coursedl-completion PRIVATE SITE_HOST="${SITE_HOST}")
  target_link_libraries(coursedl-completion PRIVATE coursedl_core)
  add_custom_command(OUTPUT "${COMPLETION_FILE}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/packaging"
    COMMAND coursedl-completion "${COMPLETION_FILE}"
    DEPENDS coursedl-completion
    VERBATIM)
  add_custom_target(coursedl-completion-file ALL DEPENDS "${COMPLETION_FILE}")
  install(FILES "${COMPLETION_FILE}" DESTINATION share/bash-completion/completions RENAME coursedl)
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION web)
  # dpkg-shlibdeps adds the libraries the program links (libcurl among them) to the browser.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "chromium | google-chrome-stable | microsoft-edge-stable")
  # What loads the completion file in every interactive bash.
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion")
endif()

include(CPack)
