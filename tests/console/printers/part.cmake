hald_add_test(console_printers_test ${CMAKE_CURRENT_LIST_DIR}/PrintersPageTest.cpp LIBS hald_testconsole hald_testdb)
