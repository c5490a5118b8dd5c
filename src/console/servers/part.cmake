# The accounts page, the print servers page with service control (this computer through svcctl,
# others over SSH), and the database maintenance pages.
target_sources(hald_console PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/CAccountEditDlg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CDBMaintenance.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CDBMaintenanceLog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CListPageBase.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CProjectsPage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CPurgeProgressDlg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CServersPage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/JobLogPurger.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PageStrings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ProjectsPageLogic.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ServerServiceControl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ServiceTasks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CAccountEditDlg.h
  ${CMAKE_CURRENT_LIST_DIR}/CDBMaintenance.h
  ${CMAKE_CURRENT_LIST_DIR}/CDBMaintenanceLog.h
  ${CMAKE_CURRENT_LIST_DIR}/CListPageBase.h
  ${CMAKE_CURRENT_LIST_DIR}/CProjectsPage.h
  ${CMAKE_CURRENT_LIST_DIR}/CPurgeProgressDlg.h
  ${CMAKE_CURRENT_LIST_DIR}/CServersPage.h
  ${CMAKE_CURRENT_LIST_DIR}/ServiceTasks.h)
target_link_libraries(hald_console PUBLIC hald_svcctl)
