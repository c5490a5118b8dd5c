# Saved bar layouts (dock state, profile, archive and tree stores) and the dialog bar.
target_sources(hald_uikit PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/TKArchive.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TKControlBarInfoEx.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TKControlBarManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TKDialogBar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TKDockState.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TKPersistentTreeNode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TKProfile.cpp
)
target_link_libraries(hald_uikit PUBLIC hald_registry)
