# Install rules and packages. `cmake --install` puts the programs, their manual pages and the README
# under the prefix; cpack in a Linux build tree makes the Debian packages, in a Windows build tree
# the zip (scripts/package.sh runs both). Included after every target is defined, so that the
# setup dialogs' targets are installed when this tree has them.

set(ULVAR_PACKAGE_MAINTAINER "Seed 11b4bc5e maintainers <maintainers@users.noreply.c-seed-11b4bc5e.example>"
    CACHE STRING "Maintainer field of the Debian packages")

if(WIN32)
  # The zip is unpacked anywhere and run from there: everything sits in one folder.
  set(ulvar_bin_dir .)
  set(ulvar_doc_dir .)
else()
  set(ulvar_bin_dir bin)
  # Fixed, not the multiarch library folder: programs find their GTK module at
  # <exe folder>/../lib/ulvarconsole.
  set(ulvar_module_dir lib/ulvarconsole)
  set(ulvar_doc_dir share/doc/ulvarconsole)
  set(ulvar_man_dir share/man/man1)
endif()

install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${ulvar_doc_dir} COMPONENT console)

if(WIN32)
  # The libraries compiled into the Windows programs, with the notices that their licences ask to be
  # passed on with them (on Linux the MQTT library is the system's own package).
  set(ulvar_notices ${PROJECT_BINARY_DIR}/THIRD-PARTY-NOTICES.txt)
  file(WRITE ${ulvar_notices} "Ulvarlog.exe contains these libraries, under these licences.\n")
  foreach(part "cpp-httplib (the HTTP exporter and the line-protocol output)|${ULVAR_HTTPLIB_DIR}/LICENSE"
               "libmosquitto (the MQTT output)|${ULVAR_MOSQUITTO_SOURCE_DIR}/LICENSE.txt"
               "libmosquitto: Eclipse Public License 2.0|${ULVAR_MOSQUITTO_SOURCE_DIR}/epl-v20"
               "libmosquitto: Eclipse Distribution License 1.0|${ULVAR_MOSQUITTO_SOURCE_DIR}/edl-v10")
    string(REPLACE "|" ";" part "${part}")
    list(GET part 0 title)
    list(GET part 1 source)
    file(READ ${source} text)
    file(APPEND ${ulvar_notices} "\n==== ${title} ====\n\n${text}")
  endforeach()
  install(FILES ${ulvar_notices} DESTINATION ${ulvar_doc_dir} COMPONENT console)
endif()

# Debian keeps manual pages and changelogs compressed; -n leaves the name and time out, so builds
# are repeatable.
set(ulvar_compressed_docs "")
function(ulvar_gzip source target)
  add_custom_command(OUTPUT ${target} COMMAND gzip -9nc ${source} > ${target} DEPENDS ${source} VERBATIM)
  set(ulvar_compressed_docs ${ulvar_compressed_docs} ${target} PARENT_SCOPE)
endfunction()

# A program goes into its package together with its manual page, docs/<program>.1.
function(ulvar_install_program target component)
  install(TARGETS ${target} RUNTIME DESTINATION ${ulvar_bin_dir} COMPONENT ${component})
  set(page ${PROJECT_SOURCE_DIR}/docs/${target}.1)
  if(NOT WIN32 AND EXISTS ${page})
    ulvar_gzip(${page} ${PROJECT_BINARY_DIR}/${target}.1.gz)
    install(FILES ${PROJECT_BINARY_DIR}/${target}.1.gz DESTINATION ${ulvar_man_dir} COMPONENT ${component})
    set(ulvar_compressed_docs ${ulvar_compressed_docs} PARENT_SCOPE)
  endif()
endfunction()

ulvar_install_program(Ulvarconsole console)
# The logger goes with the console: the same library, no dialogs. Its Windows target is Ulvarlog.exe.
foreach(logger Ulvarlog Ulvarlog.exe)
  if(TARGET ${logger})
    ulvar_install_program(${logger} console)
  endif()
endforeach()

if(NOT WIN32)
  # The logger as a service: its unit, its system user and an example of its options. Under the
  # prefix /usr (the package) they go where the system looks for them, /lib/systemd/system and
  # /etc; under any other prefix they stay below it, as the GNU install directories do, so an
  # install into a folder writes nothing outside it.
  install(CODE "set(ulvar_service_dir [[${PROJECT_SOURCE_DIR}/cmake/debian]])
    set(ulvar_staged [[${PROJECT_BINARY_DIR}/service-staged]])" COMPONENT console)
  install(CODE [[
    if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
      set(ulvar_etc /etc)
      set(ulvar_root "")
    else()
      set(ulvar_etc ${CMAKE_INSTALL_PREFIX}/etc)
      set(ulvar_root ${CMAKE_INSTALL_PREFIX})
    endif()
    file(READ ${ulvar_service_dir}/ulvarlog@.service unit)
    string(REPLACE "@ULVAR_BIN_DIR@" "${CMAKE_INSTALL_PREFIX}/bin" unit "${unit}")
    string(REPLACE "/etc/ulvarconsole/" "${ulvar_etc}/ulvarconsole/" unit "${unit}")
    file(WRITE ${ulvar_staged}/ulvarlog@.service "${unit}")
    file(INSTALL ${ulvar_staged}/ulvarlog@.service DESTINATION ${ulvar_root}/lib/systemd/system)
    file(INSTALL ${ulvar_service_dir}/ulvarconsole.sysusers DESTINATION ${CMAKE_INSTALL_PREFIX}/lib/sysusers.d
         RENAME ulvarconsole.conf)
    file(INSTALL ${ulvar_service_dir}/example.conf DESTINATION ${ulvar_etc}/ulvarconsole)
  ]] COMPONENT console)
endif()

# The setup dialogs. On Linux they need GTK, so they go into a package of their own and the console
# installs on machines without a display; Ulvarsetup shows nothing without the module.
if(WIN32)
  set(ulvar_dialogs_component console)
else()
  set(ulvar_dialogs_component gtk)
endif()
# The Windows build names the program's target Ulvarsetup.exe.
foreach(setup Ulvarsetup Ulvarsetup.exe)
  if(TARGET ${setup})
    ulvar_install_program(${setup} ${ulvar_dialogs_component})
  endif()
endforeach()
if(TARGET ulvar_gtk AND NOT WIN32)
  install(TARGETS ulvar_gtk LIBRARY DESTINATION ${ulvar_module_dir} COMPONENT gtk)
endif()

if(NOT WIN32)
  # Every Debian package carries a changelog, which names the release (SOURCE_DATE_EPOCH, when set,
  # fixes its date), and a copyright file.
  string(TIMESTAMP release_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/changelog CONTENT
       "ulvarconsole (${PROJECT_VERSION}) stable; urgency=medium\n\n  * Release ${PROJECT_VERSION}.\n\n -- ${ULVAR_PACKAGE_MAINTAINER}  ${release_date}\n")
  ulvar_gzip(${PROJECT_BINARY_DIR}/changelog ${PROJECT_BINARY_DIR}/changelog.gz)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright.in ${PROJECT_BINARY_DIR}/copyright @ONLY)
  add_custom_target(ulvar_compressed_docs ALL DEPENDS ${ulvar_compressed_docs})
endif()
get_cmake_property(ulvar_components COMPONENTS)

set(CPACK_PACKAGE_NAME Ulvarconsole)
set(CPACK_PACKAGE_VENDOR "Ulvarconsole maintainers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
# cpack leaves its packages in <build>/packages, where scripts/package.sh collects them.
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "thermometer reading console")
  set(CPACK_PACKAGE_FILE_NAME Ulvarconsole-${PROJECT_VERSION}-win64)
  # One archive with a top folder of that name, whatever the components.
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL ${ulvar_components})
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ULVAR_PACKAGE_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Dependencies come from the binaries (dpkg-shlibdeps), not from a hand-kept list.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DebNoLdconfig.cmake)

  # Each package's summary is the first line of its description (a shared summary would be put in
  # front of both, so none is set).
  set(CPACK_DEBIAN_CONSOLE_PACKAGE_NAME ulvarconsole)
  # The example options are the admin's to edit; the maintainer script makes the service's user.
  file(WRITE ${PROJECT_BINARY_DIR}/debian-control/conffiles "/etc/ulvarconsole/example.conf\n")
  set(CPACK_DEBIAN_CONSOLE_PACKAGE_CONTROL_EXTRA
      ${PROJECT_BINARY_DIR}/debian-control/conffiles ${PROJECT_SOURCE_DIR}/cmake/debian/postinst)
  set(CPACK_DEBIAN_CONSOLE_DESCRIPTION
      "thermometer reading console
Ulvarconsole reads the temperature that a thermometer reports over a serial
port, a TCP connection or a USB serial converter, prints it, and appends it
as a templated record to a text file. It also scans all serial ports for
thermometers at once. Ulvarlog logs many thermometers in rounds, holding
their links open.")

  set(CPACK_DEBIAN_GTK_PACKAGE_NAME ulvarconsole-gtk)
  set(CPACK_DEBIAN_GTK_PACKAGE_DEPENDS "ulvarconsole (= ${PROJECT_VERSION})")
  set(CPACK_DEBIAN_GTK_DESCRIPTION
      "connection setup dialogs for Ulvarconsole (GTK)
Ulvarsetup shows the setup dialogs of the serial, TCP and USB connections of
Ulvarconsole and prints the connection string that the user confirmed. This
package holds it and the GTK module that draws the dialogs; the console
itself needs neither.")

  foreach(component IN LISTS ulvar_components)
    string(TOUPPER ${component} name)
    install(FILES ${PROJECT_BINARY_DIR}/changelog.gz ${PROJECT_BINARY_DIR}/copyright
            DESTINATION share/doc/${CPACK_DEBIAN_${name}_PACKAGE_NAME} COMPONENT ${component})
  endforeach()
endif()

include(CPack)
