# The host executables: `vandrel` embeds the client; `vandrel-teste` (a
# build of its own, no switch in the release) embeds the test page, admits
# the end-to-end harness as its service origin and gives its web views the
# engine's simulated cameras and screen; `vandrel-teste-microfone` is the
# same test page on the system's own capture devices, as the release has
# them, for the microphone's end-to-end tests.
# Extra arguments go to vandrel_tabela_de_recursos().
function(vandrel_executavel nome dist alvo_do_dist origem origem_do_embed captura_simulada)
  add_executable(${nome} ${CMAKE_CURRENT_SOURCE_DIR}/src/main.cpp)
  target_link_libraries(${nome} PRIVATE vandrel_nucleo vandrel_config vandrel_shell_gtk vandrel_avisos)
  vandrel_tabela_de_recursos(${nome} DIST ${dist}
    ORIGEM_DO_SERVICO ${origem} ORIGEM_DO_EMBED ${origem_do_embed}
    ORIGEM_FONTE_CSS ${VANDREL_FONT_CSS_ORIGIN} ORIGEM_FONTE_ARQUIVOS ${VANDREL_FONT_FILE_ORIGIN}
    DESENVOLVIMENTO ${VANDREL_DEV}
    CAPTURA_SIMULADA ${captura_simulada}
    SCRIPTS ${VANDREL_SCRIPTS_INJETADOS}
    DEPENDS ${alvo_do_dist}
    ${ARGN})
endfunction()

vandrel_executavel(vandrel ${VANDREL_DIST_DO_CLIENTE} cliente_dist ${VANDREL_SERVICE_ORIGIN} ${VANDREL_MUSIC_EMBED_ORIGIN} OFF)
if(VANDREL_TEST_BUILD)
  # The test executables trust the update key the end-to-end tests make and
  # write to this file before they start one. `vandrel-teste-novo` is the
  # same program with a newer version: the update the tests offer. The
  # harness also serves the embed page.
  set(VANDREL_ARQUIVO_DA_CHAVE_DE_TESTE "${CMAKE_BINARY_DIR}/teste-atualizador/chave-publica" CACHE INTERNAL "")
  vandrel_executavel(vandrel-teste ${VANDREL_DIST_DE_TESTE} pagina_de_teste_dist ${VANDREL_TEST_SERVICE_ORIGIN}
    ${VANDREL_TEST_SERVICE_ORIGIN} ON ARQUIVO_DA_CHAVE_DO_ATUALIZADOR ${VANDREL_ARQUIVO_DA_CHAVE_DE_TESTE})
  vandrel_executavel(vandrel-teste-novo ${VANDREL_DIST_DE_TESTE} pagina_de_teste_dist ${VANDREL_TEST_SERVICE_ORIGIN}
    ${VANDREL_TEST_SERVICE_ORIGIN} ON ARQUIVO_DA_CHAVE_DO_ATUALIZADOR ${VANDREL_ARQUIVO_DA_CHAVE_DE_TESTE} VERSAO 0.32.0)
  vandrel_executavel(vandrel-teste-microfone ${VANDREL_DIST_DE_TESTE} pagina_de_teste_dist
    ${VANDREL_TEST_SERVICE_ORIGIN} ${VANDREL_TEST_SERVICE_ORIGIN} OFF)
endif()
