/*
 * Wires the host into the shell. `montar_aplicacao` builds the `Montagem`: its state hook places
 * `Preferencias` and `EstadoMini`, and its setup hook runs `configurar_app`. `configurar_app`
 * records the toast identity, picks the start state from the update and start-minimised markers,
 * turns the session-open marker into `SessaoAnterior` and writes it again, then creates the tray.
 * Close requests, tray clicks, tray menu items and second launches each lead to hiding a window,
 * showing the main window on the window thread, or `sair_do_app`. `sair_do_app` clears the
 * session-open marker before exiting, so the next start reads the previous run as orderly.
 */
#include "src/inicio.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>
#include <variant>

#include "config/configuracao.h"
#include "media/decisoes_de_midia.h"
#include "src/arquivos.h"
#include "src/despacho.h"
#include "src/estado_do_host.h"
#include "src/janela_principal.h"
#include "src/modo_mini.h"

namespace vandrel {

namespace fs = std::filesystem;

// The match is exact and case-sensitive against every whole argument, argv[0] included. For
// example {"vandrel", "--autostart=x"} with the marker set gives ComoCriada.
EstadoInicial decidir_estado_inicial(bool acabou_de_atualizar, const std::vector<std::string>& argumentos,
                                     bool iniciar_minimizado) {
  // Checked first, so after an update the window is shown even when autostart and start-minimised
  // would hide it.
  if (acabou_de_atualizar) return EstadoInicial::Mostrada;
  const bool autostart = std::find(argumentos.begin(), argumentos.end(), kArgumentoDeAutostart) != argumentos.end();
  return autostart && iniciar_minimizado ? EstadoInicial::Escondida : EstadoInicial::ComoCriada;
}

shell::DefinicaoDeBandeja definicao_da_bandeja(const shell::ImagemRgba& icone) {
  shell::DefinicaoDeBandeja d;
  d.id = std::string(kIdDaBandeja);
  d.icone = icone;
  d.dica = std::string(kDicaDaBandeja);
  // The ids are the ones `ao_menu_da_bandeja` compares exactly. The texts are only displayed.
  d.menu = {
      shell::ItemDeMenu{std::string(kItemAbrir), "Abrir Vandrel", true, std::nullopt},
      shell::ItemDeMenu{std::string(kItemSair), "Sair", true, std::nullopt},
  };
  // A left click does not open the menu. `ao_evento` instead turns a released left click into
  // showing the main window.
  d.menu_no_clique_esquerdo = false;
  d.ao_menu = [](shell::Aplicacao& app, const std::string& id) { ao_menu_da_bandeja(app, id); };
  d.ao_evento = [](shell::Bandeja& b, const shell::EventoDaBandeja& e) { ao_clique_na_bandeja(b, e); };
  return d;
}

namespace {

// Truncates any older, longer file. Success needs the open to work and the stream to be unfailed
// after write and close, so a directory standing at the path returns false.
bool gravar_arquivo(const fs::path& caminho, const std::vector<uint8_t>& bytes) {
  std::ofstream arquivo(caminho, std::ios::binary | std::ios::trunc);
  if (!arquivo) return false;
  arquivo.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  arquivo.close();
  return !arquivo.fail();
}

}  // namespace

void registrar_identidade_de_avisos(shell::IdentidadeDeAvisos& identidade, const std::string& identificador,
                                    const std::vector<uint8_t>& icone_png) {
  // When the record cannot be opened, nothing else is called, not even `fechar`.
  if (!identidade.abrir(identificador)) return;
  (void)identidade.definir_nome(std::string(kNomeDosAvisos));
  // With no icon folder, no file is written and `definir_icone` is skipped, but the name is still
  // set and the record closed.
  if (auto pasta = identidade.pasta_do_icone(identificador)) {
    std::error_code ignorado;
    // Errors are ignored here. A folder still missing afterwards makes the write below fail
    // instead.
    fs::create_directories(*pasta, ignorado);
    const fs::path icone = *pasta / config::kArquivoDoIconeDoAviso;
    // The icon is written anew at every start; the record names it only
    // once the file is there.
    if (gravar_arquivo(icone, icone_png)) (void)identidade.definir_icone(icone.string());
  }
  identidade.fechar();
}

// The steps run in this order. A tray failure returns only after the session marker has been
// written and `SessaoAnterior` placed.
shell::Resultado<void> configurar_app(shell::Aplicacao& app, const PecasDoInicio& pecas) {
  // 1. Toast identity.
  if (pecas.identidade) {
    registrar_identidade_de_avisos(*pecas.identidade, app.contexto().identificador, pecas.icone_de_aviso_png);
  }

  // 2. Start state.
  switch (decidir_estado_inicial(marcador_existe(kAcabouDeAtualizar), app.argumentos(),
                                 marcador_existe(kIniciarMinimizado))) {
    case EstadoInicial::Mostrada:
      // The update marker is removed, so only the first start after an update forces the window to
      // be shown.
      definir_marcador(kAcabouDeAtualizar, false);
      mostrar_janela_principal(app);
      break;
    case EstadoInicial::Escondida:
      // With no main window there is nothing to hide, and start-up goes on.
      if (auto janela = app.janela(kJanelaPrincipal)) (void)janela->esconder();
      break;
    case EstadoInicial::ComoCriada:
      break;
  }

  // 3. Previous session, then 4. the session marker anew.
  app.estado().gerenciar<SessaoAnterior>(marcador_existe(kSessaoAberta));
  definir_marcador(kSessaoAberta, true);

  // 5. Tray.
  auto bandeja = app.criar_bandeja(definicao_da_bandeja(app.contexto().icone));
  if (!bandeja) return shell::falha(bandeja.erro());
  return {};
}

void ao_evento_da_janela(shell::Aplicacao& app, shell::Janela& janela, shell::EventoDeJanela& evento) {
  // Only close requests are handled. Focus changes, destruction and every other event pass
  // untouched.
  auto* pedido = std::get_if<shell::PedidoDeFechamento>(&evento);
  if (pedido == nullptr) return;
  // Prevented in both branches: either the window is hidden or the whole application exits through
  // `sair_do_app`.
  pedido->prevenir();
  const auto* preferencias = app.estado().obter<Preferencias>();
  // Unplaced preferences mean the default: close to tray.
  if (preferencias == nullptr || preferencias->fechar_na_bandeja.load()) {
    (void)janela.esconder();
    return;
  }
  sair_do_app(app);
}

void sair_do_app(shell::Aplicacao& app) {
  definir_marcador(kSessaoAberta, false);
  app.sair(0);
}

void ao_menu_da_bandeja(shell::Aplicacao& app, const std::string& id_do_item) {
  // The comparison is exact, so "Abrir", "abrir " or an empty id do nothing.
  if (id_do_item == kItemSair) {
    sair_do_app(app);
  } else if (id_do_item == kItemAbrir) {
    mostrar_janela_principal(app);
  }
}

void ao_clique_na_bandeja(shell::Bandeja& bandeja, const shell::EventoDaBandeja& evento) {
  using E = shell::EventoDaBandeja;
  // Only a released left single click counts. Presses, double clicks, other buttons, hover, moves
  // and scrolling are ignored.
  if (evento.tipo == E::Tipo::Clique && evento.botao == E::Botao::Esquerdo && evento.estado == E::EstadoDoBotao::Solto) {
    mostrar_janela_principal(bandeja.app());
  }
}

// The second launch's arguments and folder are ignored, and no marker file is touched.
void ao_abrir_outra_instancia(shell::Aplicacao& app, const std::vector<std::string>&, const std::string&) {
  mostrar_janela_principal(app);
}

void gerenciar_estado_do_host(shell::EstadoGerenciado& estado, bool fechar_na_bandeja) {
  estado.gerenciar<Preferencias>(fechar_na_bandeja);
  estado.gerenciar<EstadoMini>();
}

shell::Montagem montar_aplicacao(shell::ContextoDaAplicacao contexto, PecasDoInicio pecas) {
  // Read once here. Changing the marker later affects nothing until the host is assembled again.
  const bool fechar_na_bandeja = !marcador_existe(kSairAoFechar);

  auto caminho_das_decisoes = caminho_no_app(kArquivoDeDecisoesDeMidia);
  std::function<void(std::string_view)> ao_gravar_decisoes;
  // The write hook exists only when both the decisions path and a test pause are present;
  // otherwise it stays empty.
  if (caminho_das_decisoes && pecas.pausa_de_teste) {
    // For example, phase "antes" pauses on "decisoes-antes" in the folder that holds the decisions
    // file.
    ao_gravar_decisoes = [pausa = pecas.pausa_de_teste, pasta = caminho_das_decisoes->parent_path()](
                             std::string_view fase) { pausa(pasta, "decisoes-" + std::string(fase)); };
  }
  // Shared and const so the copyable `ao_configurar` closure can hold the pieces, which were moved
  // in.
  auto pecas_compartilhadas = std::make_shared<const PecasDoInicio>(std::move(pecas));

  shell::Montagem m;
  m.contexto = std::move(contexto);
  m.ao_comando = [](shell::Chamada& chamada) { return despachar_comando(chamada); };
  m.argumentos_do_login = {std::string(kArgumentoDeAutostart)};
  m.ao_gerenciar_estado = [fechar_na_bandeja](shell::EstadoGerenciado& estado) {
    gerenciar_estado_do_host(estado, fechar_na_bandeja);
  };
  m.ao_configurar = [pecas_compartilhadas, fechar_na_bandeja](shell::Aplicacao& app) {
    // Kept when the shell has placed it already.
    gerenciar_estado_do_host(app.estado(), fechar_na_bandeja);
    return configurar_app(app, *pecas_compartilhadas);
  };
  m.ao_evento_da_janela = ao_evento_da_janela;
  m.ao_abrir_outra_instancia = ao_abrir_outra_instancia;
  // The path is moved only here, after the pause hook above has copied its parent folder.
  m.decisoes_de_midia = std::make_shared<ArquivoDeDecisoes>(std::move(caminho_das_decisoes), std::move(ao_gravar_decisoes));
  return m;
}

}  // namespace vandrel
