uikit_add_test(uikit_dockstate_test
  ${CMAKE_CURRENT_LIST_DIR}/TKPersistentTreeNodeTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TKDockStateTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TKDialogBarTest.cpp)
