# The install layout: `cmake --install <build> --prefix P` makes P one folder
# that holds the whole program, the folder the updater replaces:
#   P/bin/vandrel                          the release executable
#   P/lib/vandrel/web-extensions/          what the web views load at run time
#   P/share/applications/com.vandrel.app.desktop   the launcher entry
#   P/share/icons/hicolor/{32x32,128x128,scalable}/apps/com.vandrel.app.*
# Components: `programa` (the executable) and `integracao` (the rest). Test
# builds add `teste` and `teste-novo`, left out of a plain install, which
# put a test executable in place of bin/vandrel.

# The configuration's identity (host/config/configuracao.h).
set(VANDREL_IDENTIFICADOR "com.vandrel.app")
set(VANDREL_NOME "Vandrel")
set(VANDREL_DESCRICAO "Vandrel — chat, voz e vídeo leve e self-hosted")

install(TARGETS vandrel RUNTIME DESTINATION bin COMPONENT programa)
install(DIRECTORY DESTINATION lib/vandrel/web-extensions COMPONENT integracao)

# The launcher's icons, drawn from the emblem at build time.
add_executable(vandrel_gerar_icones ${PROJECT_SOURCE_DIR}/host/config/gerar_icones.cpp)
target_link_libraries(vandrel_gerar_icones PRIVATE vandrel_config vandrel_avisos)
set(VANDREL_ICONES ${CMAKE_BINARY_DIR}/icones)
add_custom_command(
  OUTPUT ${VANDREL_ICONES}/32x32.png ${VANDREL_ICONES}/128x128.png ${VANDREL_ICONES}/emblema.svg
  COMMAND vandrel_gerar_icones ${VANDREL_ICONES}
  DEPENDS vandrel_gerar_icones
  VERBATIM)
add_custom_target(icones ALL DEPENDS ${VANDREL_ICONES}/32x32.png ${VANDREL_ICONES}/128x128.png ${VANDREL_ICONES}/emblema.svg)
foreach(lado 32x32 128x128)
  install(FILES ${VANDREL_ICONES}/${lado}.png DESTINATION share/icons/hicolor/${lado}/apps
          RENAME ${VANDREL_IDENTIFICADOR}.png COMPONENT integracao)
endforeach()
install(FILES ${VANDREL_ICONES}/emblema.svg DESTINATION share/icons/hicolor/scalable/apps
        RENAME ${VANDREL_IDENTIFICADOR}.svg COMPONENT integracao)

# The launcher entry names the executable by the prefix given at install
# time, quoted as desktop entries quote (the updater points it at the
# folder it installs into).
install(CODE "
  set(VANDREL_IDENTIFICADOR \"${VANDREL_IDENTIFICADOR}\")
  set(VANDREL_NOME \"${VANDREL_NOME}\")
  set(VANDREL_DESCRICAO \"${VANDREL_DESCRICAO}\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/escrever_lancador.cmake\")
" COMPONENT integracao)

if(VANDREL_TEST_BUILD)
  install(PROGRAMS $<TARGET_FILE:vandrel-teste> DESTINATION bin RENAME vandrel COMPONENT teste EXCLUDE_FROM_ALL)
  install(PROGRAMS $<TARGET_FILE:vandrel-teste-novo> DESTINATION bin RENAME vandrel COMPONENT teste-novo
          EXCLUDE_FROM_ALL)
endif()
