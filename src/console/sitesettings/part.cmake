# Site-wide settings: paper costs, the advanced settings pages and the actions sheet's pages.
target_sources(hald_console PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/SettingsLogic.cpp ${CMAKE_CURRENT_LIST_DIR}/SettingsLogic.h
  ${CMAKE_CURRENT_LIST_DIR}/SettingsUi.cpp ${CMAKE_CURRENT_LIST_DIR}/SettingsUi.h
  ${CMAKE_CURRENT_LIST_DIR}/CPaperCostsDlg.cpp ${CMAKE_CURRENT_LIST_DIR}/CPaperCostsDlg.h
  ${CMAKE_CURRENT_LIST_DIR}/CAdvConfigPages.cpp ${CMAKE_CURRENT_LIST_DIR}/CAdvConfigPages.h
  ${CMAKE_CURRENT_LIST_DIR}/CQuotaActionPages.cpp ${CMAKE_CURRENT_LIST_DIR}/CQuotaActionPages.h)
# Money fields are the toolkit's currency edits.
target_link_libraries(hald_console PUBLIC hald_uikit)
