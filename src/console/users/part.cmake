target_sources(hald_console PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/UserTexts.cpp ${CMAKE_CURRENT_LIST_DIR}/UserTexts.h
  ${CMAKE_CURRENT_LIST_DIR}/CUsersPage.cpp ${CMAKE_CURRENT_LIST_DIR}/CUsersPage.h)
