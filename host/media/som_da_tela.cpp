#include "media/som_da_tela.h"

#include <exception>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "media/geracao.h"

namespace vandrel {

namespace {

constexpr std::chrono::milliseconds kEsperaMaxima{200};
constexpr std::size_t kReservaInicial = 8192;
// Names the capture thread, so its CPU time can be told apart from the
// others' (/proc/<pid>/task/*/comm).
constexpr const char* kNomeDaThread = "vandrel-som";

// Appends every pending packet to `reunidos`. A failed call only ends this
// drain: the capture itself goes on.
void drenar(shell::ClienteDeCaptura& cliente, std::vector<uint8_t>& reunidos) {
  for (;;) {
    auto tamanho = cliente.tamanho_do_proximo_pacote();
    if (!tamanho || tamanho.valor() == 0) return;
    auto pacote = cliente.obter_pacote();
    if (!pacote) return;
    const auto& p = pacote.valor();
    const std::size_t bytes = static_cast<std::size_t>(p.quadros) * shell::kBytesPorQuadro;
    // Missing data counts as silence, so the stream never has a gap.
    if (p.silencioso || p.dados == nullptr) {
      reunidos.resize(reunidos.size() + bytes, 0);
    } else {
      reunidos.insert(reunidos.end(), p.dados, p.dados + bytes);
    }
    (void)cliente.liberar_pacote(p.quadros);
  }
}

}  // namespace

void obter_pid_do_navegador(shell::Janela* janela, shell::Remetente<uint32_t>& remetente) {
  uint32_t pid = 0;
  if (janela != nullptr) pid = janela->processo_do_navegador().value_or(0);
  remetente.enviar(pid);
}

void laco_de_captura_do_som(PedidoDeCaptura pedido, const shell::IniciadorDeCaptura& iniciar) {
  auto ativacao = iniciar ? iniciar(pedido.processo_do_navegador)
                          : shell::Resultado<std::unique_ptr<shell::ClienteDeCaptura>>(shell::falha(kSemCapturaNoSistema));
  if (ativacao && !ativacao.valor()) ativacao = shell::falha(kSemCapturaNoSistema);
  if (!ativacao) {
    pedido.resultado_do_inicio.enviar(shell::falha(ativacao.erro()));
    return;
  }
  std::unique_ptr<shell::ClienteDeCaptura> cliente = std::move(ativacao).valor();
  pedido.resultado_do_inicio.enviar(shell::Resultado<void>{});

  std::vector<uint8_t> reunidos;
  reunidos.reserve(kReservaInicial);
  while (GERACAO_DO_SOM.load() == pedido.geracao) {
    if (!cliente->esperar(kEsperaMaxima)) continue;
    drenar(*cliente, reunidos);
    if (reunidos.empty()) continue;
    // The gathered buffer becomes the message; a fresh one grows on demand.
    std::vector<uint8_t> mensagem = std::move(reunidos);
    reunidos = std::vector<uint8_t>();
    if (!pedido.canal || !pedido.canal->enviar(std::move(mensagem))) break;
  }

  (void)cliente->parar();
  cliente.reset();
  pedido.canal.reset();
}

shell::Resultado<uint32_t> iniciar_som_da_tela(shell::Aplicacao& app, std::shared_ptr<shell::Janela> janela,
                                               std::shared_ptr<shell::CanalDaPagina> canal,
                                               shell::IniciadorDeCaptura iniciar) {
  auto [remetente_do_pid, receptor_do_pid] = shell::canal_unico<uint32_t>();
  // The closure holds the only sender: dropping it unanswered closes the channel.
  auto entregue = app.na_thread_da_janela(
      [janela = std::move(janela), r = std::move(remetente_do_pid)]() mutable { obter_pid_do_navegador(janela.get(), r); });
  if (!entregue) return shell::falha(entregue.erro());

  auto pid = receptor_do_pid.receber();
  if (!pid) return shell::falha(pid.erro());
  if (pid.valor() == 0) return shell::falha(kSemProcessoDoNavegador);

  // From here on every earlier capture is stale, whether this one starts or not.
  const uint32_t geracao = GERACAO_DO_SOM.fetch_add(1) + 1;

  auto [remetente_do_inicio, receptor_do_inicio] = shell::canal_unico<shell::Resultado<void>>();
  try {
    std::thread(
        [](PedidoDeCaptura pedido, const shell::IniciadorDeCaptura& i) {
          shell::nomear_esta_thread(kNomeDaThread);
          // An exception must not end the process: the thread just ends,
          // and a start not yet answered reads as a closed channel.
          try {
            laco_de_captura_do_som(std::move(pedido), i);
          } catch (const std::exception&) {
          }
        },
        PedidoDeCaptura{geracao, pid.valor(), std::move(canal), std::move(remetente_do_inicio)}, std::move(iniciar))
        .detach();
  } catch (const std::system_error&) {
    // No thread: its request, and with it the sender, is gone.
  }

  auto inicio = receptor_do_inicio.receber();
  if (!inicio) return shell::falha(inicio.erro());
  if (!inicio.valor()) return shell::falha(inicio.valor().erro());
  return geracao;
}

}  // namespace vandrel
