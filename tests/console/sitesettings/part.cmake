# The settings pages, sheets and dialogs on a real database, with pictures of each.
hald_add_test(console_sitesettings_test ${CMAKE_CURRENT_LIST_DIR}/SettingsSheetsTest.cpp
              LIBS hald_testconsole hald_testdb)
hald_add_test(console_papercosts_test ${CMAKE_CURRENT_LIST_DIR}/PaperCostsTest.cpp LIBS hald_testconsole hald_testdb)
hald_add_test(console_printerpages_test ${CMAKE_CURRENT_LIST_DIR}/PrinterPagesTest.cpp
              LIBS hald_testconsole hald_testdb)
