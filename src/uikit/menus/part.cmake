# Bitmap menus: the image store, the menu model and its pop-up, window plug-ins and the
# bitmap-menu plug-in.
target_sources(hald_uikit PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/TKBmpMgr.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TKMenu.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TKMenuPopup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TKWndPlugIn.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TKBmpMenuPlugIn.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TKMenuBarFeature.cpp
)
