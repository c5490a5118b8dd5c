# The Reports tab: its page, the home page's control, the report viewer and the last reports.
find_package(Qt6 REQUIRED COMPONENTS PrintSupport)
target_sources(hald_console PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/CReportsPage.cpp ${CMAKE_CURRENT_LIST_DIR}/CReportsPage.h
  ${CMAKE_CURRENT_LIST_DIR}/CReportViewer.cpp ${CMAKE_CURRENT_LIST_DIR}/CReportViewer.h
  ${CMAKE_CURRENT_LIST_DIR}/ReportPrint.cpp ${CMAKE_CURRENT_LIST_DIR}/ReportPrint.h
  ${CMAKE_CURRENT_LIST_DIR}/CHtmlCtrl.cpp ${CMAKE_CURRENT_LIST_DIR}/CHtmlCtrl.h
  ${CMAKE_CURRENT_LIST_DIR}/LastReports.cpp ${CMAKE_CURRENT_LIST_DIR}/LastReports.h)
target_link_libraries(hald_console PUBLIC hald_reports Qt6::PrintSupport)
# haldcon finds the reports and their home page in its own folder.
add_dependencies(haldcon hald_shipped_reports)
