# cmake --install build --prefix PREFIX (DESTDIR works): the programs, the
# shared libraries, the TCP/IP library and the catalogues together in
# PREFIX/lib/quorvane, where each finds the others beside itself as in the
# build tree (RUNPATH $ORIGIN, the program's own folder through its links
# resolved); links to the programs in PREFIX/bin; the manual pages in
# PREFIX/share/man/man1; the example text configuration and the SOUP cycle
# for cron in PREFIX/share/doc/quorvane. See docs/startup.md and README.md.
include(GNUInstallDirs)
set(QV_INSTALL_PKGDIR ${CMAKE_INSTALL_LIBDIR}/quorvane)

set(_qv_programs)
foreach(_t quorvane quorvane-window haltexc qvlist qvwrite)
  if(TARGET ${_t})
    list(APPEND _qv_programs ${_t})
  endif()
endforeach()
set(_qv_libraries)
foreach(_t qvane qvengine qvtcpip)
  if(TARGET ${_t})
    list(APPEND _qv_libraries ${_t})
  endif()
endforeach()

# Everything the install rules take, built by one target: the README's first
# command (scripts/build.sh) builds this, so it cannot miss an installed file.
add_custom_target(installed-set)
add_dependencies(installed-set ${_qv_programs} ${_qv_libraries})

install(TARGETS ${_qv_programs} RUNTIME DESTINATION ${QV_INSTALL_PKGDIR})
install(TARGETS ${_qv_libraries} LIBRARY DESTINATION ${QV_INSTALL_PKGDIR})
install(FILES ${_catalogues} DESTINATION ${QV_INSTALL_PKGDIR})
set(_qv_manpages)
foreach(_page quorvane haltexc qvlist qvwrite)
  list(APPEND _qv_manpages ${PROJECT_SOURCE_DIR}/docs/man/${_page}.1)
endforeach()
install(FILES ${_qv_manpages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/share/sample/example.cfg
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/quorvane)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/share/sample/soup-cycle.sh
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/quorvane)

# Relative links, so that the tree can be moved and packaged from DESTDIR;
# named in install_manifest.txt, so that removing what it lists removes them.
file(RELATIVE_PATH _qv_up /${CMAKE_INSTALL_BINDIR} /${QV_INSTALL_PKGDIR})
foreach(_p ${_qv_programs})
  install(CODE "
    set(_bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    file(MAKE_DIRECTORY \"\${_bin}\")
    message(STATUS \"Installing: \${_bin}/${_p} -> ${_qv_up}/${_p}\")
    file(CREATE_LINK \"${_qv_up}/${_p}\" \"\${_bin}/${_p}\" SYMBOLIC)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${_p}\")")
endforeach()

# The manual pages format without a warning.
add_test(NAME install.manpages COMMAND sh ${PROJECT_SOURCE_DIR}/cmake/checkman.sh ${_qv_manpages})
set_tests_properties(install.manpages PROPERTIES LABELS unit SKIP_RETURN_CODE 77)

# The installed program, run with the build and source trees out of sight.
if(TARGET quorvane AND TARGET qvlist AND TARGET qvwrite AND NOT QV_SANITIZE AND NOT QV_TSAN)
  add_test(NAME install.program
    COMMAND bash ${PROJECT_SOURCE_DIR}/cmake/installtest.sh ${CMAKE_BINARY_DIR} ${PROJECT_SOURCE_DIR})
  set_tests_properties(install.program PROPERTIES LABELS install SKIP_RETURN_CODE 77 TIMEOUT 300)
endif()
