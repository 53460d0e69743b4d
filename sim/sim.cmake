# The simulated drive's build-time tool: writes the DgISP packages of the default farm's firmware
# revisions beside the executables. Its main() lives in a .cc file so talvo_sim's *.cpp glob
# leaves it out.
add_executable(talvo_sim_packages ${CMAKE_SOURCE_DIR}/sim/tools/write_dgisp_packages.cc)
target_link_libraries(talvo_sim_packages PRIVATE talvo_sim)
add_custom_target(talvo_sim_package_files ALL
  COMMAND talvo_sim_packages ${TALVO_BIN_DIR}
  DEPENDS talvo_sim_packages
  COMMENT "Writing the simulated drives' DgISP packages")

# The programs and test programs that run on the simulated farm need the packages in place; they
# are defined after this file is included, so the links are made once the directory is read.
function(talvo_sim_package_users)
  foreach(user talvo-cli talvo-tools controller_tests cli_tests sim_tests device_tests gui_tests
      scripts_tests)
    if(TARGET ${user})
      add_dependencies(${user} talvo_sim_package_files)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL talvo_sim_package_users)
