# What `cmake --install` puts where: the programs, their manual pages and the
# examples; with the CUPS filter built, the filter and the PPD where CUPS
# looks for them (cups-config's answers unless the cache says otherwise).
install(TARGETS ztkfilter ztkinfo ztkdecode RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES doc/ztkfilter.1 doc/ztkinfo.1 doc/ztkdecode.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES examples/paperinfo.txt examples/settings.rc DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

if(TARGET rastertoztk)
  find_program(ZTK_CUPS_CONFIG cups-config)
  set(serverbin "${CMAKE_INSTALL_LIBDIR}/cups")
  set(datadir "${CMAKE_INSTALL_DATADIR}/cups")
  if(ZTK_CUPS_CONFIG)
    execute_process(COMMAND ${ZTK_CUPS_CONFIG} --serverbin OUTPUT_VARIABLE serverbin OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND ${ZTK_CUPS_CONFIG} --datadir OUTPUT_VARIABLE datadir OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  set(ZTK_CUPS_SERVERBIN "${serverbin}" CACHE PATH "CUPS server programs; the filter goes into its filter/")
  set(ZTK_CUPS_DATADIR "${datadir}" CACHE PATH "CUPS data; the PPD goes into its model/")
  install(TARGETS rastertoztk RUNTIME DESTINATION ${ZTK_CUPS_SERVERBIN}/filter)
  install(FILES cups/ztk5910r.ppd DESTINATION ${ZTK_CUPS_DATADIR}/model)
endif()
