# The embedded client table and the per-executable build settings.
#
# vandrel_tabela_de_recursos(<target> DIST <folder> ORIGEM_DO_SERVICO <origin>
#   [SCRIPTS <files...>] [DEPENDS <targets or files...>]
#   [ORIGEM_FONTE_CSS <origin>] [ORIGEM_FONTE_ARQUIVOS <origin>]
#   [DESENVOLVIMENTO <bool>] [CAPTURA_SIMULADA <bool>] [CHAVE_DO_ATUALIZADOR <base64>]
#   [ARQUIVO_DA_CHAVE_DO_ATUALIZADOR <file>] [VERSAO <semver>] [ORIGEM_DO_EMBED <origin>])
#
# Generates, from the files under DIST, one source that defines
# tabela_de_recursos() and definicoes_de_build() (config/recursos.h,
# config/configuracao.h), and adds it to <target>. SCRIPTS are the scripts
# the host puts into its pages; their hashes join the pages' script-src.
# DEPENDS names what builds DIST. CAPTURA_SIMULADA (default off) gives the
# web views the engine's simulated cameras, microphones and screen. The source is generated again when a file
# under DIST is changed, added or removed. Call it in the folder that
# defines <target>. The font origins, the development flag, the updater
# key and the embed origin default to the cache settings below and in the
# top-level project. ARQUIVO_DA_CHAVE_DO_ATUALIZADOR and VERSAO are for test
# executables only: the key is then read at start from that file, which the
# tests write.
include_guard(GLOBAL)

pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET GLOBAL glib-2.0)

# Base64 of the minisign public-key file whose secret key signs the updates
# (152 characters). Not a secret, but it belongs to whoever signs releases:
# release builds set it (-DVANDREL_UPDATER_PUBKEY=...). Empty: this build
# can verify no update and so installs none.
set(VANDREL_UPDATER_PUBKEY "" CACHE STRING "Base64 of the minisign public-key file of the update signer")

add_executable(vandrel_gerar_recursos
  ${CMAKE_CURRENT_LIST_DIR}/gerar_recursos.cpp
  ${CMAKE_CURRENT_LIST_DIR}/politica.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../shell/atualizador/minisign.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../shell/atualizador/versao.cpp)
target_include_directories(vandrel_gerar_recursos PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
find_package(Threads REQUIRED)
target_link_libraries(vandrel_gerar_recursos PRIVATE PkgConfig::BROTLI PkgConfig::GLIB PkgConfig::SODIUM Threads::Threads vandrel_avisos)

function(vandrel_tabela_de_recursos alvo)
  cmake_parse_arguments(PARSE_ARGV 1 ARG ""
    "DIST;ORIGEM_DO_SERVICO;ORIGEM_FONTE_CSS;ORIGEM_FONTE_ARQUIVOS;DESENVOLVIMENTO;CAPTURA_SIMULADA;CHAVE_DO_ATUALIZADOR;ARQUIVO_DA_CHAVE_DO_ATUALIZADOR;VERSAO;ORIGEM_DO_EMBED"
    "SCRIPTS;DEPENDS")
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vandrel_tabela_de_recursos: unknown arguments: ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT ARG_DIST OR NOT ARG_ORIGEM_DO_SERVICO)
    message(FATAL_ERROR "vandrel_tabela_de_recursos(${alvo}): DIST and ORIGEM_DO_SERVICO are required")
  endif()
  if(NOT DEFINED ARG_ORIGEM_FONTE_CSS)
    set(ARG_ORIGEM_FONTE_CSS "${VANDREL_FONT_CSS_ORIGIN}")
  endif()
  if(NOT DEFINED ARG_ORIGEM_FONTE_ARQUIVOS)
    set(ARG_ORIGEM_FONTE_ARQUIVOS "${VANDREL_FONT_FILE_ORIGIN}")
  endif()
  if(NOT DEFINED ARG_DESENVOLVIMENTO)
    set(ARG_DESENVOLVIMENTO "${VANDREL_DEV}")
  endif()
  if(NOT DEFINED ARG_CHAVE_DO_ATUALIZADOR)
    set(ARG_CHAVE_DO_ATUALIZADOR "${VANDREL_UPDATER_PUBKEY}")
  endif()
  if(NOT DEFINED ARG_ORIGEM_DO_EMBED)
    set(ARG_ORIGEM_DO_EMBED "${VANDREL_MUSIC_EMBED_ORIGIN}")
  endif()
  if(ARG_DESENVOLVIMENTO)
    set(desenvolvimento 1)
  else()
    set(desenvolvimento 0)
  endif()
  if(ARG_CAPTURA_SIMULADA)
    set(captura_simulada 1)
  else()
    set(captura_simulada 0)
  endif()

  set(saida "${CMAKE_CURRENT_BINARY_DIR}/recursos_${alvo}.cpp")
  set(depfile "${CMAKE_CURRENT_BINARY_DIR}/recursos_${alvo}.d")
  set(scripts "")
  foreach(script IN LISTS ARG_SCRIPTS)
    get_filename_component(script "${script}" ABSOLUTE)
    list(APPEND scripts "--script=${script}")
  endforeach()
  get_filename_component(dist "${ARG_DIST}" ABSOLUTE)

  add_custom_command(
    OUTPUT "${saida}"
    COMMAND vandrel_gerar_recursos
      "--dist=${dist}" "--saida=${saida}" "--depfile=${depfile}"
      "--origem-do-servico=${ARG_ORIGEM_DO_SERVICO}"
      "--origem-da-fonte-css=${ARG_ORIGEM_FONTE_CSS}"
      "--origem-da-fonte-arquivos=${ARG_ORIGEM_FONTE_ARQUIVOS}"
      "--origem-do-embed=${ARG_ORIGEM_DO_EMBED}"
      "--desenvolvimento=${desenvolvimento}"
      "--captura-simulada=${captura_simulada}"
      "--chave-do-atualizador=${ARG_CHAVE_DO_ATUALIZADOR}"
      "--arquivo-da-chave-do-atualizador=${ARG_ARQUIVO_DA_CHAVE_DO_ATUALIZADOR}"
      "--versao=${ARG_VERSAO}"
      ${scripts}
    DEPENDS ${ARG_SCRIPTS} ${ARG_DEPENDS}
    DEPFILE "${depfile}"
    COMMENT "Embedding the client files of ${dist} into ${alvo}"
    VERBATIM)
  target_sources(${alvo} PRIVATE "${saida}")
  # The compressed files are long string literals.
  set_source_files_properties("${saida}" PROPERTIES COMPILE_OPTIONS "-Wno-overlength-strings")
endfunction()

# The tests' small fixture table: the files of host/config/teste-dist with
# test origins; two of its files stand in for the scripts the host puts
# into its pages.
function(vandrel_tabela_de_teste alvo)
  set(dist ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/teste-dist)
  vandrel_tabela_de_recursos(${alvo} DIST ${dist}
    ORIGEM_DO_SERVICO https://api.teste.example
    ORIGEM_FONTE_CSS https://css.teste.example ORIGEM_FONTE_ARQUIVOS https://fontes.teste.example
    ORIGEM_DO_EMBED https://embed.teste.example
    DESENVOLVIMENTO OFF
    SCRIPTS ${dist}/assets/x.js ${dist}/sw.js)
endfunction()
