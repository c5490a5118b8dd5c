# The main window: bars, menus, images, commands, placement and bar layout.
hald_add_test(console_mainframe_test ${CMAKE_CURRENT_LIST_DIR}/MainFrameTest.cpp LIBS hald_testconsole hald_testdb)
find_package(Qt6 REQUIRED COMPONENTS Test)
target_link_libraries(console_mainframe_test PRIVATE Qt6::Test)
# The application's test presses keys in the real window.
target_link_libraries(console_app_test PRIVATE Qt6::Test)
# Its tests of what the real pointer does, on an X display (xvfb-run and xdotool).
find_program(HALD_MAINFRAME_XVFB_RUN xvfb-run)
find_program(HALD_MAINFRAME_XDOTOOL xdotool)
if(HALD_MAINFRAME_XVFB_RUN AND HALD_MAINFRAME_XDOTOOL)
  add_test(NAME MainFrameTest.UnderXvfb
    COMMAND ${HALD_MAINFRAME_XVFB_RUN} -a -s "-screen 0 1280x1024x24 -nolisten tcp -noreset"
      $<TARGET_FILE:console_mainframe_test> --gtest_filter=*UnderX)
  set_tests_properties(MainFrameTest.UnderXvfb PROPERTIES
    TIMEOUT 300
    ENVIRONMENT "QT_QPA_PLATFORM=xcb;LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/support/lsan.supp"
    SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
endif()
