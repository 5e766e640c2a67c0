# The dialogs' views, driven as a user would: GTK in this process on a display of the suite's own,
# Win32 under wine.
target_link_libraries(test_ui PRIVATE ulvar_ui)
if(WIN32)
  # Driven from here as a program of its own.
  add_dependencies(test_ui Ulvarsetup.exe)
endif()
if(NOT WIN32)
  target_link_libraries(test_ui PRIVATE PkgConfig::GTK3)
  add_dependencies(test_ui ulvar_gtk)
  # GTK keeps much of what it allocates until the process ends.
  set_tests_properties(ui PROPERTIES
    ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/ui/lsan.supp:print_suppressions=0")
endif()
