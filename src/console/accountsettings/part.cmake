# Account settings, restrictions, the user and group dialogs and the trusted domains.
target_sources(hald_console PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/AccountLogic.cpp ${CMAKE_CURRENT_LIST_DIR}/AccountSheets.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DialogItems.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ModalDialog.cpp ${CMAKE_CURRENT_LIST_DIR}/ModalDialog.h
  ${CMAKE_CURRENT_LIST_DIR}/CAccountSettings_Page.cpp ${CMAKE_CURRENT_LIST_DIR}/CAccountSettings_Page.h
  ${CMAKE_CURRENT_LIST_DIR}/CAccountSettings_Sheet.cpp ${CMAKE_CURRENT_LIST_DIR}/CAccountSettings_Sheet.h
  ${CMAKE_CURRENT_LIST_DIR}/CRestrictionsPage.cpp ${CMAKE_CURRENT_LIST_DIR}/CRestrictionsPage.h
  ${CMAKE_CURRENT_LIST_DIR}/CPrimaryGroupPage.cpp ${CMAKE_CURRENT_LIST_DIR}/CPrimaryGroupPage.h
  ${CMAKE_CURRENT_LIST_DIR}/CCustomUserDlg.cpp ${CMAKE_CURRENT_LIST_DIR}/CCustomUserDlg.h
  ${CMAKE_CURRENT_LIST_DIR}/CUsersPageSettings.cpp ${CMAKE_CURRENT_LIST_DIR}/CUsersPageSettings.h
  ${CMAKE_CURRENT_LIST_DIR}/TrustedDomainsDlg.cpp ${CMAKE_CURRENT_LIST_DIR}/TrustedDomainsDlg.h)
target_link_libraries(hald_console PUBLIC hald_uikit)
