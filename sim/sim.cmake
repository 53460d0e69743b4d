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

# The recovery files of the simulated drives (loader images, parameter and seed tables, the MP tool
# package folder) and their system index library, libSWPtest.so, built like a vendor's and loaded
# by absolute path from the program folder or the package's Dll folder.
add_library(SWPtest SHARED ${CMAKE_SOURCE_DIR}/sim/swptest/swptest.cc)
set_target_properties(SWPtest PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${TALVO_BIN_DIR}
  CXX_VISIBILITY_PRESET hidden)
target_link_libraries(SWPtest PRIVATE ${CMAKE_DL_LIBS})
# The library reaches a simulated drive through the program's pass-through for simulated handles.
target_link_options(talvo_sim INTERFACE "LINKER:--export-dynamic-symbol=TalvoSimScsiPassThrough")
add_executable(talvo_sim_boot_files ${CMAKE_SOURCE_DIR}/sim/tools/write_boot_files.cc)
target_link_libraries(talvo_sim_boot_files PRIVATE talvo_sim)
add_custom_target(talvo_sim_boot_file_set ALL
  COMMAND talvo_sim_boot_files ${TALVO_BIN_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:SWPtest> ${TALVO_BIN_DIR}/SimMPTool/Dll/
  DEPENDS talvo_sim_boot_files SWPtest
  COMMENT "Writing the simulated drives' recovery files")
function(talvo_sim_boot_file_users)
  foreach(user talvo-cli talvo-tools cli_tests gui_tests dgisp_tests sim_tests)
    if(TARGET ${user})
      add_dependencies(${user} talvo_sim_boot_file_set)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL talvo_sim_boot_file_users)
