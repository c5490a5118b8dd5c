# Bitmap menus: the image store, the menu model, window plug-ins and the bitmap-menu plug-in.
target_sources(hald_uikit PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/TKBmpMgr.cpp
)
