# Where everything goes when installed (FHS places, as a Debian administrator expects them) and the
# Debian packages made from it with CPack: "haldsvc" (the service, its counter, set-up and
# libraries), "haldcon" (the console with its reports) and "haldclient" (the workstation client).
include(GNUInstallDirs)

# Programs the service runs and nobody else: beside the service when it runs from a build, else here.
set(HALD_LIBEXEC_FOLDER ${CMAKE_INSTALL_FULL_LIBEXECDIR}/haldsvc)
# Shipped reports, their home page and the delivered schema.
set(HALD_DATA_FOLDER ${CMAKE_INSTALL_FULL_DATADIR}/varnholt)
set_property(TARGET hald_counter APPEND PROPERTY COMPILE_DEFINITIONS "HALD_LIBEXEC_FOLDER=\"${HALD_LIBEXEC_FOLDER}\"")
if(TARGET hald_console)
  set_property(TARGET hald_console APPEND PROPERTY COMPILE_DEFINITIONS "HALD_DATA_FOLDER=\"${HALD_DATA_FOLDER}\"")
endif()

# --- the service package
install(TARGETS haldsvc haldsetup RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR} COMPONENT service)
install(TARGETS haldcount RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/haldsvc COMPONENT service)
install(TARGETS tallwick jornel vetbase LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT service
        NAMELINK_SKIP)
install(FILES ${CMAKE_SOURCE_DIR}/src/db/schema/sqlite.sql ${CMAKE_SOURCE_DIR}/src/db/schema/postgresql.sql
        DESTINATION ${CMAKE_INSTALL_DATADIR}/varnholt/schema COMPONENT service)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/haldsvc.conf DESTINATION /etc/haldsvc COMPONENT service)
# Installed, never enabled or started by the package: "haldsvc install" registers this print
# server and writes the unit the service manager uses.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/haldsvc.service DESTINATION /lib/systemd/system COMPONENT service)

# --- the console package
if(TARGET haldcon)
  install(TARGETS haldcon RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT console)
  file(GLOB HALD_PACKAGED_REPORTS ${CMAKE_SOURCE_DIR}/src/console/reports/definitions/*.rptdef)
  set(HALD_REPORT_OUTPUTS ${CMAKE_BINARY_DIR}/src/console/zel_clientbilling.htm)
  foreach(def ${HALD_PACKAGED_REPORTS})
    get_filename_component(name ${def} NAME_WE)
    list(APPEND HALD_REPORT_OUTPUTS ${CMAKE_BINARY_DIR}/src/console/${name}.rpt)
  endforeach()
  install(FILES ${HALD_REPORT_OUTPUTS} DESTINATION ${CMAKE_INSTALL_DATADIR}/varnholt COMPONENT console)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/haldcon.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
          COMPONENT console)
endif()

# --- the client package (its program and autostart entry are installed by its own folder)

# --- what every Debian package carries: its copyright and changelog
# Who answers for the packages: a site that builds its own names itself here.
set(HALD_PACKAGE_MAINTAINER "Varnholt packaging <packaging@varnholt.example>" CACHE STRING
    "The Maintainer of the Debian packages")
string(TIMESTAMP HALD_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
foreach(package haldsvc haldcon haldclient)
  set(dir ${CMAKE_BINARY_DIR}/packaging/${package})
  file(MAKE_DIRECTORY ${dir})
  file(WRITE ${dir}/changelog
       "${package} (${PROJECT_VERSION}) stable; urgency=medium\n\n  * Release ${PROJECT_VERSION}.\n\n"
       " -- ${HALD_PACKAGE_MAINTAINER}  ${HALD_CHANGELOG_DATE}\n")
  execute_process(COMMAND gzip -9nf ${dir}/changelog)
endforeach()
foreach(pair "haldsvc;service" "haldcon;console" "haldclient;client")
  list(GET pair 0 package)
  list(GET pair 1 component)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/debian/copyright ${CMAKE_BINARY_DIR}/packaging/${package}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endforeach()

# --- Debian packages
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME varnholt)
set(CPACK_PACKAGE_VENDOR "Varnholt")
set(CPACK_PACKAGE_CONTACT "${HALD_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL service console client)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_SERVICE_PACKAGE_NAME haldsvc)
set(CPACK_DEBIAN_SERVICE_DESCRIPTION "Print accounting and control service for CUPS print servers
Holds every new print job on the server's CUPS queues, counts its pages,
prices it, checks it against the users', groups', printers' and accounts'
rules and balances, lets it print, deletes it or keeps it held, and logs it
to an SQL database (SQLite or PostgreSQL through unixODBC).")
# The counting child reads what CUPS's own filters make of a job; the database drivers are loaded by
# name through unixODBC.
set(CPACK_DEBIAN_SERVICE_PACKAGE_DEPENDS "cups, cups-filters, unixodbc, libsqliteodbc | odbc-postgresql, adduser")
set(CPACK_DEBIAN_SERVICE_PACKAGE_RECOMMENDS "libsqliteodbc, sqlite3")
set(CPACK_DEBIAN_SERVICE_PACKAGE_SUGGESTS "odbc-postgresql, haldcon")
set(CPACK_DEBIAN_SERVICE_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/packaging/debian/postinst ${CMAKE_SOURCE_DIR}/packaging/debian/prerm
    ${CMAKE_SOURCE_DIR}/packaging/debian/postrm
    ${CMAKE_SOURCE_DIR}/packaging/debian/conffiles ${CMAKE_SOURCE_DIR}/packaging/debian/triggers)

set(CPACK_DEBIAN_CONSOLE_PACKAGE_NAME haldcon)
set(CPACK_DEBIAN_CONSOLE_DESCRIPTION "Administration console of the print accounting system
Edits the users, groups, printers, accounts, prices and settings that the
print accounting service obeys, shows reports on the job log and controls
the service on every print server.")
set(CPACK_DEBIAN_CONSOLE_PACKAGE_DEPENDS "unixodbc, libsqliteodbc | odbc-postgresql")
set(CPACK_DEBIAN_CONSOLE_PACKAGE_SUGGESTS "haldsvc, openssh-client")

set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME haldclient)
set(CPACK_DEBIAN_CLIENT_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/packaging/debian/client/conffiles)
set(CPACK_DEBIAN_CLIENT_DESCRIPTION "Workstation client of the print accounting system
Answers the print server's questions about the user's print jobs
(confirmation, account) and shows its messages and the user's balance.")

include(CPack)
