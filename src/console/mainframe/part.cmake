# The main window's parts: its status bar, menus, accelerators, toolbar images and prompts.
target_sources(hald_console PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/CStatusBar.cpp ${CMAKE_CURRENT_LIST_DIR}/CStatusBar.h
  ${CMAKE_CURRENT_LIST_DIR}/MainFrameResources.cpp ${CMAKE_CURRENT_LIST_DIR}/MainFrameResources.h
  ${CMAKE_CURRENT_LIST_DIR}/ToolbarArt.cpp ${CMAKE_CURRENT_LIST_DIR}/ToolbarArt.h)
target_link_libraries(hald_console PUBLIC hald_uikit)
