# The toolbar manager, the menu bar and the toolkit's frame window.
uikit_add_test(uikit_frame_test
  ${CMAKE_CURRENT_LIST_DIR}/TKToolBarManagerTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TKMenuBarTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TKFrameWndTest.cpp
)

# The demo frame: a program's main frame on the toolkit (a library, so that other programs and tests
# can build on it), and the program run on an X display by the script.
add_library(hald_uikit_demoframe STATIC ${CMAKE_CURRENT_LIST_DIR}/DemoFrame.cpp)
set_target_properties(hald_uikit_demoframe PROPERTIES AUTOMOC ON)
target_include_directories(hald_uikit_demoframe PUBLIC ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(hald_uikit_demoframe PUBLIC hald_uikit Qt6::Widgets)
add_executable(uikit_frame_demo ${CMAKE_CURRENT_LIST_DIR}/DemoFrameMain.cpp)
target_link_libraries(uikit_frame_demo PRIVATE hald_uikit_demoframe)
find_program(HALD_FRAME_XVFB_RUN xvfb-run)
find_program(HALD_FRAME_XDOTOOL xdotool)
if(HALD_FRAME_XVFB_RUN AND HALD_FRAME_XDOTOOL)
  add_test(NAME uikit_frame_demo_xvfb
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/demo_frame_xvfb_test.sh $<TARGET_FILE:uikit_frame_demo>
      ${CMAKE_CURRENT_BINARY_DIR}/screenshots)
  set_tests_properties(uikit_frame_demo_xvfb PROPERTIES TIMEOUT 300)
endif()
# The frame's own menu strip and title bar driven by the real pointer and keys through an X server.
if(HALD_FRAME_XVFB_RUN AND HALD_FRAME_XDOTOOL)
  add_test(NAME TKFrameXvfb.UnderXvfb
    COMMAND ${HALD_FRAME_XVFB_RUN} -a -s "-screen 0 1024x768x24" $<TARGET_FILE:uikit_frame_test>
      --gtest_filter=TKFrameXvfb.*)
  set_tests_properties(TKFrameXvfb.UnderXvfb PROPERTIES
    TIMEOUT 300
    ENVIRONMENT "QT_QPA_PLATFORM=xcb;LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/support/lsan.supp"
    SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
endif()
