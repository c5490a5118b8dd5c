# Account settings, restrictions, the user and group dialogs and the trusted domains.
hald_add_test(console_accountsettings_test
  ${CMAKE_CURRENT_LIST_DIR}/AccountLogicTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AccountPagesTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UserDialogsTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TrustedDomainsTest.cpp
  LIBS hald_testconsole hald_testdb)
find_package(Qt6 REQUIRED COMPONENTS Test)
target_link_libraries(console_accountsettings_test PRIVATE Qt6::Test)
