# The customize dialog on a frame with the console's bars.
uikit_add_test(uikit_customize_test
  ${CMAKE_CURRENT_LIST_DIR}/CustomizeSheetTest.cpp
)
