# The MDI frame, its children and menu bar, and the workbook.
uikit_add_test(uikit_mdi_test
  ${CMAKE_CURRENT_LIST_DIR}/TKWorkbookTabsTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TKMDIFrameWndTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TKWorkbookTest.cpp
)
