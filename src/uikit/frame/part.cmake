# The toolbar manager, the menu bar and the toolkit's frame window.
target_sources(hald_uikit PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/TKToolBarManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TKMenuBar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TKFrameWnd.cpp
)
