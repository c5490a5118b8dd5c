target_sources(hald_console PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/UserTexts.cpp ${CMAKE_CURRENT_LIST_DIR}/UserTexts.h
  ${CMAKE_CURRENT_LIST_DIR}/BatchSave.cpp ${CMAKE_CURRENT_LIST_DIR}/BatchSave.h
  ${CMAKE_CURRENT_LIST_DIR}/CRecordListPage.cpp ${CMAKE_CURRENT_LIST_DIR}/CRecordListPage.h
  ${CMAKE_CURRENT_LIST_DIR}/ListPageSupport.cpp ${CMAKE_CURRENT_LIST_DIR}/ListPageSupport.h
  ${CMAKE_CURRENT_LIST_DIR}/CGroupsPage.cpp ${CMAKE_CURRENT_LIST_DIR}/CGroupsPage.h
  ${CMAKE_CURRENT_LIST_DIR}/CUsersPage.cpp ${CMAKE_CURRENT_LIST_DIR}/CUsersPage.h)
