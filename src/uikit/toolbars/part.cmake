# The customisable toolbar: its buttons, layout, editing rules and saved form.
target_sources(hald_uikit PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/TKToolBarLayout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TKToolBarEdit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TKButtonRecords.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TKCmdUI.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TKBarButton.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TKSplitButton.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TKCustomToolBar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TKCustomToolBarInfoEx.cpp
)
