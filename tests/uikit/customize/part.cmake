# The customize dialog on a frame with the console's bars.
uikit_add_test(uikit_customize_test
  ${CMAKE_CURRENT_LIST_DIR}/CustomizeSheetTest.cpp
)
# The same sheet driven by the real pointer through an X server (xvfb-run and xdotool).
find_program(HALD_CUSTOMIZE_XVFB_RUN xvfb-run)
find_program(HALD_CUSTOMIZE_XDOTOOL xdotool)
if(HALD_CUSTOMIZE_XVFB_RUN AND HALD_CUSTOMIZE_XDOTOOL)
  add_test(NAME TKCustomizeXvfb.UnderXvfb
    COMMAND ${HALD_CUSTOMIZE_XVFB_RUN} -a -s "-screen 0 1024x768x24" $<TARGET_FILE:uikit_customize_test>
      --gtest_filter=TKCustomizeXvfb.*)
  set_tests_properties(TKCustomizeXvfb.UnderXvfb PROPERTIES
    TIMEOUT 300
    ENVIRONMENT "QT_QPA_PLATFORM=xcb;LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/uikit/lsan-xcb.supp"
    SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
endif()
# The demo frame's customize sheet under Xvfb: a command dragged onto a toolbar is there after a
# restart (the demo program is the frame tests').
if(HALD_CUSTOMIZE_XVFB_RUN AND HALD_CUSTOMIZE_XDOTOOL)
  add_test(NAME uikit_customize_demo_xvfb
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/customize_demo_xvfb_test.sh $<TARGET_FILE:uikit_frame_demo>
      ${CMAKE_CURRENT_BINARY_DIR}/screenshots)
  set_tests_properties(uikit_customize_demo_xvfb PROPERTIES TIMEOUT 300
    ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/../lsan-xcb.supp")
endif()
