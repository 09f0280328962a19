# Run at install time (cmake --install): writes the launcher entry, whose
# Exec names the executable under the prefix given then, quoted as desktop
# entries quote an argument with reserved characters.
set(_executavel "${CMAKE_INSTALL_PREFIX}/bin/vandrel")
if(NOT _executavel MATCHES "^[A-Za-z0-9/._+-]+$")
  # Inside double quotes: \ " ` $ take a backslash; the key file's own
  # escaping then doubles every backslash; "%" is doubled.
  string(REPLACE "\\" "\\\\" _executavel "${_executavel}")
  foreach(_c "\"" "`" "$")
    string(REPLACE "${_c}" "\\${_c}" _executavel "${_executavel}")
  endforeach()
  string(REPLACE "\\" "\\\\" _executavel "${_executavel}")
  string(REPLACE "%" "%%" _executavel "${_executavel}")
  set(_executavel "\"${_executavel}\"")
endif()
set(_entrada "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/applications/${VANDREL_IDENTIFICADOR}.desktop")
message(STATUS "Installing: ${_entrada}")
file(WRITE "${_entrada}" "[Desktop Entry]
Type=Application
Name=${VANDREL_NOME}
Comment=${VANDREL_DESCRICAO}
Exec=${_executavel}
Icon=${VANDREL_IDENTIFICADOR}
Terminal=false
Categories=Network;Chat;InstantMessaging;
StartupWMClass=${VANDREL_IDENTIFICADOR}
")
