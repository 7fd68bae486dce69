# What `cmake --install` puts where: the programs, their manual pages and the
# examples. cups/CMakeLists.txt installs the CUPS filter and the PPD.
install(TARGETS ztkfilter ztkinfo ztkdecode RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES doc/ztkfilter.1 doc/ztkinfo.1 doc/ztkdecode.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES examples/paperinfo.txt examples/settings.rc DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
