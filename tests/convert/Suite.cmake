# Windows reads the user's locale once, when the process starts, and wine takes it from LANG and
# LC_ALL: the test of the user's own settings runs as an entry of its own in a German environment.
if(CMAKE_CROSSCOMPILING)
  add_test(NAME convert.UserLocaleGerman COMMAND test_convert --gtest_filter=UserLocaleTest.*)
  set_tests_properties(convert.UserLocaleGerman PROPERTIES TIMEOUT 600
    ENVIRONMENT "LANG=de_DE.UTF-8;LC_ALL=de_DE.UTF-8;ULVAR_EXPECT_USER_LOCALE=de_DE")
endif()
