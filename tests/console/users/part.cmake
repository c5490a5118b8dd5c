hald_add_test(console_users_test ${CMAKE_CURRENT_LIST_DIR}/UserTextsTest.cpp ${CMAKE_CURRENT_LIST_DIR}/UsersPageTest.cpp
              ${CMAKE_CURRENT_LIST_DIR}/GroupsPageTest.cpp
              LIBS hald_testconsole hald_testdb)
