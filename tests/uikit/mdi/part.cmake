# The MDI frame, its children and menu bar, and the workbook.
uikit_add_test(uikit_mdi_test
  ${CMAKE_CURRENT_LIST_DIR}/TKWorkbookTabsTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TKMDIFrameWndTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TKWorkbookTest.cpp
)
# What the MDI frame does as the program gains and loses the activation, on an X display.
find_program(HALD_MDI_XVFB_RUN xvfb-run)
find_program(HALD_MDI_XDOTOOL xdotool)
if(HALD_MDI_XVFB_RUN AND HALD_MDI_XDOTOOL)
  add_test(NAME TKMDIXvfb.UnderXvfb
    COMMAND ${HALD_MDI_XVFB_RUN} -a -s "-screen 0 1024x768x24" $<TARGET_FILE:uikit_mdi_test> --gtest_filter=TKMDIXvfb.*)
  set_tests_properties(TKMDIXvfb.UnderXvfb PROPERTIES
    TIMEOUT 300
    ENVIRONMENT "QT_QPA_PLATFORM=xcb;LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/support/lsan.supp"
    SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
endif()
