# Installing the programs like any Linux program: the two executables in bin/, their data under
# share/talvo-tools/ (an installed program reads it from there, through the user's own folder),
# a desktop entry, an icon and manual pages made from the programs' own --help, and a Debian
# package built by CPack (scripts/package).
include(GNUInstallDirs)
set(TALVO_DATA_DESTINATION ${CMAKE_INSTALL_DATADIR}/talvo-tools)

install(TARGETS talvo-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET talvo-tools)
  install(TARGETS talvo-tools RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/talvo-tools.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/talvo-tools.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()
install(DIRECTORY ${CMAKE_SOURCE_DIR}/data/ DESTINATION ${TALVO_DATA_DESTINATION})

# Files the build generates for the simulated drives are made again into the installed folder by
# the same tools, rather than picked out of bin/ where tests and dumps also leave files.
install(CODE "
  set(folder \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${TALVO_DATA_DESTINATION}\")
  execute_process(COMMAND \"$<TARGET_FILE:talvo_sim_packages>\" \"\${folder}\"
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR \"The simulated drives' packages could not be written to \${folder}\")
  endif()
")

# The simulated drives' recovery files (loader images, parameter and seed tables, the MP tool
# package) and their system index library, in the program folder and in the package's Dll folder.
install(CODE "
  set(folder \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${TALVO_DATA_DESTINATION}\")
  execute_process(COMMAND \"$<TARGET_FILE:talvo_sim_boot_files>\" \"\${folder}\"
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR \"The simulated drives' recovery files could not be written to \${folder}\")
  endif()
")
install(TARGETS SWPtest LIBRARY DESTINATION ${TALVO_DATA_DESTINATION})
install(TARGETS SWPtest LIBRARY DESTINATION ${TALVO_DATA_DESTINATION}/SimMPTool/Dll)

# Manual pages from the programs' --help, so they never drift from what the programs accept.
find_program(HELP2MAN help2man)
if(HELP2MAN)
  set(man_pages)
  foreach(program talvo-cli talvo-tools)
    if(NOT TARGET ${program})
      continue()
    endif()
    if(program STREQUAL "talvo-cli")
      set(summary "Talvo Tools on the command line: SSD engineering and failure analysis")
    else()
      set(summary "Talvo Tools: SSD engineering and failure analysis")
    endif()
    set(page ${CMAKE_BINARY_DIR}/man/${program}.1)
    add_custom_command(OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      # The window program parses its options before the window system starts; offscreen keeps
      # it from needing a display all the same.
      COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
        ${HELP2MAN} --no-info --no-discard-stderr --section=1 --name=${summary}
        --version-string=${PROJECT_VERSION}
        --include=${CMAKE_SOURCE_DIR}/packaging/${program}.h2m
        --output=${page} $<TARGET_FILE:${program}>
      DEPENDS ${program} ${CMAKE_SOURCE_DIR}/packaging/${program}.h2m
      COMMENT "Writing the manual page of ${program}"
      VERBATIM)
    list(APPEND man_pages ${page})
  endforeach()
  add_custom_target(talvo_man_pages ALL DEPENDS ${man_pages})
  install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(STATUS "help2man not found: no manual pages (scripts/setup.sh installs it)")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME talvo-tools)
set(CPACK_PACKAGE_VENDOR "Talvo Tools")
set(CPACK_PACKAGE_CONTACT "Talvo Tools developers <talvo-tools@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Engineering and failure-analysis tool for QN5870RB SATA SSDs")
set(CPACK_PACKAGE_DESCRIPTION
  "Attach SATA SSDs built on the QN5870RB flash controller and work on one at a time: identity\n\
and code mode, the controller's information tables decoded, raw NAND page access and spare-area\n\
dumps, a live decoded UART event log and more. Includes a simulated drive farm (--simulate).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The package carries the programs without their debug information.
set(CPACK_STRIP_FILES ON)
# The dependencies come from the libraries the programs really link (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "xvfb")
include(CPack)
