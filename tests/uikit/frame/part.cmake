# The toolbar manager, the menu bar and the toolkit's frame window.
uikit_add_test(uikit_frame_test
  ${CMAKE_CURRENT_LIST_DIR}/TKToolBarManagerTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TKMenuBarTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TKFrameWndTest.cpp
)
