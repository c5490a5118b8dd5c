hald_add_test(console_users_test ${CMAKE_CURRENT_LIST_DIR}/UserTextsTest.cpp ${CMAKE_CURRENT_LIST_DIR}/UsersPageTest.cpp
              LIBS hald_testconsole hald_testdb)
