# The help's resources (included by resources/CMakeLists.txt while it reads resources.list): the
# help archive (HELP 5: the pages of pages/, the effect pages make_fx_pages makes from the cell
# inspector's effect help table and the keys pages make_keys_pages makes from the default
# shortcuts) and one TUTORIAL archive for every data of the Help menu's table
# (ui/visuals/help/HelpMenu.h), made by make_archives.py.
set(qv_help_source ${CMAKE_CURRENT_SOURCE_DIR}/help)
set(qv_help_out ${qv_generated}/help)
set(qv_help_menu ${PROJECT_SOURCE_DIR}/ui/visuals/help/HelpMenu.h)

# Compiled from the sources they need and nothing else: they run before the resources exist.
add_executable(qv_fxpages ${qv_help_source}/make_fx_pages.cpp ${PROJECT_SOURCE_DIR}/ui/panels/EffectHelp.cpp
                          ${PROJECT_SOURCE_DIR}/ui/pattern/EffectHelpPage.cpp)
add_executable(qv_keyspages ${qv_help_source}/make_keys_pages.cpp ${PROJECT_SOURCE_DIR}/platform/keys/CommandTables.cpp
                            ${PROJECT_SOURCE_DIR}/platform/keys/KeyCode.cpp
                            ${PROJECT_SOURCE_DIR}/platform/keys/KeyboardLayout.cpp)
foreach(tool qv_fxpages qv_keyspages)
  target_include_directories(${tool} PRIVATE ${PROJECT_SOURCE_DIR})
  set_property(TARGET ${tool} PROPERTY QV_WITHOUT_RESOURCES ON)
endforeach()
file(GLOB qv_help_pages CONFIGURE_DEPENDS ${qv_help_source}/pages/*)
add_custom_command(OUTPUT ${qv_help_out}/help.zip
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${qv_help_out}/made
  COMMAND ${CMAKE_COMMAND} -E make_directory ${qv_help_out}/made
  COMMAND qv_fxpages ${qv_help_out}/made
  COMMAND qv_keyspages ${qv_help_out}/made
  COMMAND ${QV_SYSTEM_PYTHON} ${qv_help_source}/make_archives.py help ${qv_help_out}/help.zip
          ${qv_help_source}/pages ${qv_help_out}/made
  DEPENDS qv_fxpages qv_keyspages ${qv_help_pages} ${qv_help_source}/make_archives.py
  COMMENT "Making the help archive")
list(APPEND qv_generated_files ${qv_help_out}/help.zip)
list(APPEND qv_resource_lines "HELP 5 generated/help/help.zip")

# The menu's archives: the rows of its table that carry a data.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${qv_help_menu})
file(STRINGS ${qv_help_menu} qv_help_rows REGEX "^ *\\{[0-9]+, -?[0-9]+, \"[^\"]*\", \"[^\"]+\"\\},")
set(qv_help_archives "")
foreach(row IN LISTS qv_help_rows)
  string(REGEX REPLACE "^.*\", \"([^\"]+)\"\\},.*$" "\\1" name "${row}")
  list(APPEND qv_help_archives ${qv_help_out}/tutorials/${name})
  list(APPEND qv_resource_lines "TUTORIAL ${name} generated/help/tutorials/${name}")
endforeach()
add_custom_command(OUTPUT ${qv_help_archives}
  COMMAND ${QV_SYSTEM_PYTHON} ${qv_help_source}/make_archives.py menu ${qv_help_menu}
          ${qv_help_source}/video/tutorial.webm ${qv_help_out}/tutorials
  DEPENDS ${qv_help_menu} ${qv_help_source}/make_archives.py ${qv_help_source}/video/tutorial.webm
  COMMENT "Making the Help menu's song archives")
list(APPEND qv_generated_files ${qv_help_archives})
