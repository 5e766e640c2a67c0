# The examples run the programs of this tree as a user would: each program that has a manual page,
# and the dialogs' module. The list of examples is read from the documents when the suite is built,
# so a change to them rebuilds it.
file(GLOB pages CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/*.1)
set_property(SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/docs/ExamplesTest.cpp APPEND PROPERTY OBJECT_DEPENDS
             ${CMAKE_SOURCE_DIR}/README.md ${pages})
foreach(page ${pages})
  get_filename_component(program ${page} NAME_WE)
  if(TARGET ${program})
    add_dependencies(test_docs ${program})
  endif()
endforeach()
if(TARGET ulvar_gtk)
  add_dependencies(test_docs ulvar_gtk)
endif()
