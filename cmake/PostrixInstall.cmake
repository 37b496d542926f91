# What `cmake --install` puts where, and the Debian package made from it with `cpack -G DEB`:
#   bin/postrix and bin/postrix-sendmail (the same program, its sendmail form), its modules in lib/postrix,
#   share/man/man1/postrix.1.gz, the example settings under share/doc/postrix,
#   lib/libpostrix_<layer>.a and include/postrix/<layer>/*.h for the library's layers (not the program's rooms),
#   lib/cmake/postrix (find_package(postrix) gives postrix::postrix), lib/pkgconfig/postrix.pc.
include(CMakePackageConfigHelpers)

set(POSTRIX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/postrix)

install(TARGETS postrix RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The program's private modules (src/CMakeLists.txt), where it looks for them.
install(TARGETS postrix-tls postrix-https LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/postrix)
# The sendmail form is the program under a second name (src/postrix/sendmail/sendmailform.h); file(INSTALL)
# keeps a link a link.
install(FILES ${PROJECT_BINARY_DIR}/postrix-sendmail DESTINATION ${CMAKE_INSTALL_BINDIR})
set(POSTRIX_INSTALLED_LAYERS text sys tls openssl net codec mail smtp)
foreach(layer ${POSTRIX_INSTALLED_LAYERS})
  install(TARGETS postrix_${layer} EXPORT postrixTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  # Included as <postrix/LAYER/NAME.h>, the form the sources use among themselves.
  install(DIRECTORY src/postrix/${layer} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/postrix
          FILES_MATCHING PATTERN "*.h")
endforeach()
install(TARGETS postrix_library EXPORT postrixTargets)

install(EXPORT postrixTargets NAMESPACE postrix:: DESTINATION ${POSTRIX_CMAKE_DIR})
configure_package_config_file(cmake/postrixConfig.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/postrixConfig.cmake
  INSTALL_DESTINATION ${POSTRIX_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/postrixConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/postrixConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/postrixConfigVersion.cmake
  DESTINATION ${POSTRIX_CMAKE_DIR})

# pkg-config: paths relative to the file's own place, so that the same file serves any prefix.
file(RELATIVE_PATH POSTRIX_PC_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
configure_file(cmake/postrix.pc.in ${CMAKE_CURRENT_BINARY_DIR}/postrix.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/postrix.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The manual page, with this version and the installed example's path written in; compressed, as Debian
# keeps its manual pages.
set(VERSION ${PROJECT_VERSION})
set(DOCDIR ${CMAKE_INSTALL_FULL_DOCDIR})
set(MODULEDIR ${CMAKE_INSTALL_FULL_LIBDIR}/postrix)
configure_file(doc/postrix.1.in ${CMAKE_CURRENT_BINARY_DIR}/postrix.1 @ONLY)
find_program(POSTRIX_GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/postrix.1.gz
  COMMAND ${POSTRIX_GZIP} -9nc ${CMAKE_CURRENT_BINARY_DIR}/postrix.1 > ${CMAKE_CURRENT_BINARY_DIR}/postrix.1.gz
  DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/postrix.1
  VERBATIM)
add_custom_target(manpage ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/postrix.1.gz)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/postrix.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES examples/postrix.ini DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# cpack -G DEB: one package with the program, its manual and the library for developers. Its dependencies
# are read off the shared libraries the program links (dpkg-shlibdeps, from dpkg-dev).
set(CPACK_PACKAGE_NAME postrix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "postrix developers <postrix@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "command-line mail sender for scripts and cron jobs")
set(CPACK_PACKAGE_DESCRIPTION "postrix sends one message through an SMTP server and says whether it worked, with
an exit status a script can act on. It reads its settings from a profile file, takes the text from the file
or from standard input, attaches files, and speaks SMTP with STARTTLS or implicit TLS and AUTH. The package
also holds the static library and headers the program is built on, with CMake and pkg-config files.")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libidn2 is loaded by its soname when a domain first needs it (postrix/mail/idna.h), so no file of the
# package names it for the dependency scan.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libidn2-0")
set(CPACK_STRIP_FILES ON)
# Everything but the component "mta" below, which has a package of its own.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};Unspecified;/")
include(CPack)

# postrix-mta, in the manner of msmtp-mta: /usr/sbin/sendmail as a link to the program, for the programs
# that run that path (cron, mail(1), logwatch). Optional, and exclusive with any other MTA. Made with
#   cpack --config CPackMtaConfig.cmake
# from the build directory; install(... COMPONENT mta) files go in it alone.
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/mta)
file(CREATE_LINK ../${CMAKE_INSTALL_BINDIR}/postrix ${CMAKE_CURRENT_BINARY_DIR}/mta/sendmail SYMBOLIC)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/mta/sendmail DESTINATION ${CMAKE_INSTALL_SBINDIR} COMPONENT mta
        EXCLUDE_FROM_ALL)
configure_file(cmake/CPackMtaConfig.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/CPackMtaConfig.cmake @ONLY)

# The queue's runner as systemd user units: a timer every 5 minutes, and a path unit on new messages.
configure_file(systemd/postrix-flush.service.in ${CMAKE_CURRENT_BINARY_DIR}/postrix-flush.service @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/postrix-flush.service systemd/postrix-flush.timer systemd/postrix-queue.path
        DESTINATION lib/systemd/user)
