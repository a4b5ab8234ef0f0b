# vantra_install(): what `cmake --install` puts under the prefix. Everything the programs
# resolve "beside the executable" lands in one folder, <prefix>/lib/vantra (binaries,
# libraries, config.json, images, models, desktop data); <prefix>/bin links the programs a
# user starts; the service's systemd unit, the mount unit of its runtime folder, the user unit
# of the PipeWire camera and the sysusers.d entry of its group go where systemd looks under
# that prefix; the polkit rule where polkitd looks; the launcher and its icons go to share/.
function(vantra_install)
  # Plain lib/, not the multiarch folder: systemd looks for units in <prefix>/lib/systemd.
  set(app_dir lib/vantra)
  set(targets)
  foreach(t NorvaneQuorviaDaxoService NorvaneQuorviaDaxo vantra_vcam wmic vantraplus Grabora platform_mf orbex duilib
          platform_webview2 Browsel)
    if(TARGET ${t})
      list(APPEND targets ${t})
    endif()
  endforeach()
  install(TARGETS ${targets} RUNTIME DESTINATION ${app_dir} LIBRARY DESTINATION ${app_dir})
  install(FILES ${VANTRA_BIN_DIR}/libonnxruntime.so.1 ${VANTRA_BIN_DIR}/config.json ${VANTRA_BIN_DIR}/update_key.pem
          DESTINATION ${app_dir})
  install(DIRECTORY ${VANTRA_BIN_DIR}/image DESTINATION ${app_dir})
  install(DIRECTORY ${VANTRA_BIN_DIR}/models/faces DESTINATION ${app_dir}/models)
  foreach(data skin web)
    install(DIRECTORY ${VANTRA_BIN_DIR}/${data} DESTINATION ${app_dir} OPTIONAL)
  endforeach()

  # Programs a user starts, linked into bin/ (they find their folder through the link).
  foreach(t NorvaneQuorviaDaxo vantra_vcam)
    if(TARGET ${t})
      install(CODE "file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
        file(CREATE_LINK ../${app_dir}/${t} \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/${t}\" SYMBOLIC)")
    endif()
  endforeach()

  # The unit names the installed program, so it is made when the prefix is known.
  set(unit ${CMAKE_BINARY_DIR}/packaging/NorvaneQuorviaDaxoService.service)
  install(CODE "set(VANTRA_APP_DIR \"\${CMAKE_INSTALL_PREFIX}/${app_dir}\")
    configure_file(\"${CMAKE_SOURCE_DIR}/service/packaging/NorvaneQuorviaDaxoService.service.in\" \"${unit}\" @ONLY)")
  install(FILES ${unit} ${CMAKE_SOURCE_DIR}/service/packaging/run-vantra.mount
          DESTINATION lib/systemd/system)
  install(FILES ${CMAKE_SOURCE_DIR}/service/packaging/vantra.sysusers RENAME vantra.conf
          DESTINATION lib/sysusers.d)
  # The settings folder and file of group vantra, inside the unit's state folder, made by
  # systemd-tmpfiles.
  install(FILES ${CMAKE_SOURCE_DIR}/service/packaging/vantra.tmpfiles RENAME vantra.conf
          DESTINATION lib/tmpfiles.d)
  # Lets members of group vantra start, stop and restart the unit. polkitd reads rules only
  # from /usr/share/polkit-1/rules.d and /etc/polkit-1/rules.d: under the prefix /usr/local
  # (where systemd still finds the unit) the rule goes to /etc; under any other prefix, a
  # staging tree, it stays in <prefix>/share.
  install(CODE "
    set(rules_dir \"\${CMAKE_INSTALL_PREFIX}/share/polkit-1/rules.d\")
    if(CMAKE_INSTALL_PREFIX MATCHES \"^/usr/local/*$\")
      set(rules_dir /etc/polkit-1/rules.d)
    endif()
    file(INSTALL DESTINATION \"\${rules_dir}\" TYPE FILE RENAME vantra.rules
         FILES \"${CMAKE_SOURCE_DIR}/service/packaging/vantra.polkit.rules\")")

  # The PipeWire camera runs in each user's session, started by a user unit.
  set(user_unit ${CMAKE_BINARY_DIR}/packaging/vantra-vcam.service)
  install(CODE "set(VANTRA_APP_DIR \"\${CMAKE_INSTALL_PREFIX}/${app_dir}\")
    configure_file(\"${CMAKE_SOURCE_DIR}/platform/vcam/packaging/vantra-vcam.service.in\" \"${user_unit}\" @ONLY)")
  install(FILES ${user_unit} DESTINATION lib/systemd/user)

  # The application menu's entry, with the program's icon drawn at build time.
  install(FILES ${CMAKE_SOURCE_DIR}/desktop/packaging/NorvaneQuorviaDaxo.desktop DESTINATION share/applications)
  install(DIRECTORY ${CMAKE_BINARY_DIR}/share/icons/hicolor DESTINATION share/icons)
endfunction()
