# The accounts page, the print servers page with its service control, and database maintenance.
hald_add_test(console_servers_svcctl_test ${CMAKE_CURRENT_LIST_DIR}/ServiceControlTest.cpp
              LIBS hald_testconsole hald_testdb)
hald_add_test(console_servers_page_test ${CMAKE_CURRENT_LIST_DIR}/ServersPageTest.cpp
              LIBS hald_testconsole hald_testdb)
target_compile_definitions(console_servers_page_test PRIVATE TEST_SERVICE_PATH="$<TARGET_FILE:svcctl_test_service>")
add_dependencies(console_servers_page_test svcctl_test_service)
hald_add_test(console_servers_accounts_test ${CMAKE_CURRENT_LIST_DIR}/AccountsPageTest.cpp
              LIBS hald_testconsole hald_testdb)
hald_add_test(console_servers_maintenance_test ${CMAKE_CURRENT_LIST_DIR}/MaintenanceTest.cpp
              LIBS hald_testconsole hald_testdb)
find_package(Qt6 REQUIRED COMPONENTS Test)
target_link_libraries(console_servers_maintenance_test PRIVATE Qt6::Test)
hald_add_test(console_servers_purge_test ${CMAKE_CURRENT_LIST_DIR}/JobLogPurgeTest.cpp LIBS hald_console hald_testdb)
