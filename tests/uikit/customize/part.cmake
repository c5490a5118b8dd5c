# The customize dialog on a frame with the console's bars.
uikit_add_test(uikit_customize_test
  ${CMAKE_CURRENT_LIST_DIR}/CustomizeSheetTest.cpp
)
# The same sheet driven by the real pointer through an X server (xvfb-run and xdotool).
if(HALD_XVFB_RUN AND HALD_XDOTOOL)
  add_test(NAME TKCustomizeXvfb.UnderXvfb
    COMMAND ${HALD_XVFB_RUN} -a -s "-screen 0 1024x768x24" $<TARGET_FILE:uikit_customize_test>
      --gtest_filter=TKCustomizeXvfb.*)
  set_tests_properties(TKCustomizeXvfb.UnderXvfb PROPERTIES
    TIMEOUT 300
    ENVIRONMENT "QT_QPA_PLATFORM=xcb;LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/uikit/lsan-xcb.supp"
    SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
endif()
