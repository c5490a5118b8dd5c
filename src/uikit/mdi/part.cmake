# The MDI frame, its children and menu bar, and the workbook with its sheet tabs.
target_sources(hald_uikit PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/TKWorkbookTabs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TKMDIFrameWnd.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TKMDIMenuBar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TKWorkbook.cpp
)
