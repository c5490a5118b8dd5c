# The customize dialog: the sheet, its toolbars and buttons pages, the palette, the menu command
# list and the new-toolbar name dialog.
target_sources(hald_uikit PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/TKPropertyPage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CCustomizeSheet.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TKCustomizeToolBar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TKMenuListBox.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TKToolBarNameDialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TKToolBarListPage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TKToolBarCmdPage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TKToolBarsDialog.cpp
)
