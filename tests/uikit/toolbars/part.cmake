# The customisable toolbar, its buttons and layout, and the bitmap menus.
uikit_add_test(uikit_toolbars_test
  ${CMAKE_CURRENT_LIST_DIR}/TKToolBarLayoutTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TKToolBarEditTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TKCustomToolBarTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TKBmpMenuTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TKMenuBarFeatureTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TKCustomToolBarInfoExTest.cpp
)
target_include_directories(uikit_toolbars_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
