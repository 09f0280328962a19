#include "shell/atualizador/modulos_atualizacao.h"

#include <deque>
#include <mutex>
#include <utility>

#include "shell/aplicacao.h"
#include "shell/atualizador/manifesto_de_atualizacao.h"
#include "shell/atualizador/minisign.h"
#include "shell/atualizador/versao.h"

namespace shell {

namespace {

constexpr const char* kModulo = "updater";
// Handles of earlier checks the page may still name.
constexpr size_t kMaximoDeOfertas = 16;

struct Oferta {
  uint64_t handle = 0;
  ManifestoDeAtualizacao manifesto;
  bool loopback = false;
  std::shared_ptr<const std::vector<uint8_t>> baixado;  // verified
};

struct Estado {
  PecasDaAtualizacao pecas;
  std::mutex mutex;
  uint64_t proximo_handle = 1;
  std::deque<Oferta> ofertas;
  bool ocupado = false;  // one download or install at a time
  size_t em_curso = 0;   // calls on the lane, waiting or running
};

// Holds the one-at-a-time slot while a download or install runs.
class Vez {
 public:
  explicit Vez(Estado& e) : e_(e) {
    std::lock_guard<std::mutex> trava(e_.mutex);
    if (!e_.ocupado) e_.ocupado = tem_ = true;
  }
  ~Vez() {
    if (!tem_) return;
    std::lock_guard<std::mutex> trava(e_.mutex);
    e_.ocupado = false;
  }
  bool tem() const { return tem_; }

 private:
  Estado& e_;
  bool tem_ = false;
};

Resultado<ChavePublica> chave_configurada(const ConfiguracaoDeAtualizacao& config) {
  if (config.chave_publica.empty()) {
    return falha("this build has no update key, so it installs no update: the key is a build setting "
                 "(VANDREL_UPDATER_PUBKEY)");
  }
  auto chave = ler_chave_publica(config.chave_publica);
  if (!chave) return falha("this build's update key is not a minisign public key");
  return *chave;
}

// The signature as the manifest carries it, its trusted comment checked
// without the file: signed by the key, naming the offered version and this
// platform.
Resultado<Assinatura> assinatura_da_oferta(const ChavePublica& chave, const ManifestoDeAtualizacao& manifesto) {
  auto assinatura = ler_assinatura_em_base64(manifesto.assinatura);
  if (!assinatura) return assinatura;
  if (auto r = verificar_comentario_confiavel(chave, assinatura.valor()); !r) return Erro{r.erro()};
  if (auto r = conferir_comentario_assinado(assinatura.valor().comentario_confiavel, manifesto, kAlvoDaAtualizacao);
      !r) {
    return Erro{r.erro()};
  }
  return assinatura;
}

Resultado<Json> verificar_oferta(Chamada& c, Estado& estado) {
  const auto& config = c.app->contexto().atualizacao;
  auto chave = chave_configurada(config);
  if (!chave) return Erro{chave.erro()};
  auto atual = analisar_versao(c.app->contexto().versao);
  if (!atual) return falha("the running version \"" + c.app->contexto().versao + "\" is not a semantic version");
  if (config.enderecos.empty()) return falha("this build has no update endpoint");

  std::string ultimo_erro;
  for (const auto& endereco : config.enderecos) {
    const bool loopback = eh_http_loopback(endereco);
    auto corpo = baixar_com_limite(*estado.pecas.http, endereco, loopback, kTamanhoMaximoDoManifesto,
                                   prazos_do_manifesto());
    if (!corpo) {
      ultimo_erro = "the update manifest could not be fetched: " + corpo.erro();
      continue;
    }
    const auto& bytes = corpo.valor();
    auto manifesto = ler_manifesto(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                                   kAlvoDaAtualizacao);
    if (!manifesto) {
      ultimo_erro = manifesto.erro();
      continue;
    }
    // Not newer: no update (no rollback, no replay of an old manifest).
    if (comparar_versoes(manifesto.valor().versao, *atual) <= 0) return Json(nullptr);
    if (!url_de_atualizacao_admitida(manifesto.valor().url, loopback)) {
      return falha("the update manifest names an address that is not https: " + manifesto.valor().url);
    }
    if (auto a = assinatura_da_oferta(chave.valor(), manifesto.valor()); !a) return Erro{a.erro()};
    std::lock_guard<std::mutex> trava(estado.mutex);
    Oferta oferta{estado.proximo_handle++, std::move(manifesto).valor(), loopback, nullptr};
    Json resposta = {{"handle", oferta.handle},
                     {"version", oferta.manifesto.texto_da_versao},
                     {"currentVersion", c.app->contexto().versao},
                     {"date", oferta.manifesto.data.empty() ? Json(nullptr) : Json(oferta.manifesto.data)},
                     {"notes", oferta.manifesto.notas}};
    estado.ofertas.push_back(std::move(oferta));
    while (estado.ofertas.size() > kMaximoDeOfertas) estado.ofertas.pop_front();
    return resposta;
  }
  return falha(ultimo_erro);
}

Resultado<Oferta> oferta_de(const Chamada& c, Estado& estado) {
  auto it = c.argumentos.find("handle");
  if (it == c.argumentos.end() || !it->is_number_unsigned()) {
    return falha("invalid args `handle` for command updater: expected the handle that updater|check answered");
  }
  std::lock_guard<std::mutex> trava(estado.mutex);
  for (const auto& o : estado.ofertas) {
    if (o.handle == it->get<uint64_t>()) return o;
  }
  return falha("no update has the handle " + it->dump() + ": check again");
}

Resultado<PastaDeInstalacao> pasta_alvo(const Chamada& c, const Estado& estado) {
  auto pasta = pasta_de_instalacao(estado.pecas.executavel, c.app->contexto().identificador);
  if (!pasta) return pasta;
  if (auto r = pasta_substituivel(pasta.valor().pasta); !r) return Erro{r.erro()};
  return pasta;
}

Resultado<void> verificar(const Chamada& c, const Oferta& oferta, std::span<const uint8_t> bytes) {
  auto chave = chave_configurada(c.app->contexto().atualizacao);
  if (!chave) return Erro{chave.erro()};
  auto assinatura = assinatura_da_oferta(chave.valor(), oferta.manifesto);
  if (!assinatura) return Erro{assinatura.erro()};
  return verificar_assinatura(chave.valor(), assinatura.valor(), bytes);
}

void enviar(const std::shared_ptr<CanalDaPagina>& canal, const Json& mensagem) {
  if (!canal) return;
  const std::string texto = mensagem.dump();
  (void)canal->enviar(std::vector<uint8_t>(texto.begin(), texto.end()));
}

// Downloads and verifies the offer; kept with it for a later install.
Resultado<std::shared_ptr<const std::vector<uint8_t>>> baixar_oferta(Chamada& c, Estado& estado, const Oferta& oferta,
                                                                    const std::shared_ptr<CanalDaPagina>& canal) {
  if (oferta.baixado) return oferta.baixado;
  ProgressoDoDownload progresso;
  progresso.iniciado = [&](std::optional<uint64_t> tamanho) {
    enviar(canal, {{"event", "Started"}, {"data", {{"contentLength", tamanho ? Json(*tamanho) : Json(nullptr)}}}});
  };
  progresso.pedaco = [&](size_t n) { enviar(canal, {{"event", "Progress"}, {"data", {{"chunkLength", n}}}}); };
  auto bytes = baixar_com_limite(*estado.pecas.http, oferta.manifesto.url, oferta.loopback,
                                 kTamanhoMaximoDaAtualizacao, prazos_do_artefato(), progresso);
  if (!bytes) return falha("the update could not be downloaded: " + bytes.erro());
  if (auto r = verificar(c, oferta, bytes.valor()); !r) return Erro{r.erro()};
  enviar(canal, {{"event", "Finished"}});
  auto guardado = std::make_shared<const std::vector<uint8_t>>(std::move(bytes).valor());
  std::lock_guard<std::mutex> trava(estado.mutex);
  for (auto& o : estado.ofertas) {
    if (o.handle == oferta.handle) o.baixado = guardado;
  }
  return guardado;
}

Resultado<void> instalar(Chamada& c, Estado& estado, const Oferta& oferta, const std::vector<uint8_t>& bytes,
                         const PastaDeInstalacao& pasta) {
  // Checked again right before anything is written.
  if (auto r = verificar(c, oferta, bytes); !r) return r;
  PassosDaInstalacao passos{estado.pecas.preparar, c.app->contexto().atualizacao.ao_trocar};
  auto r = instalar_atualizacao(bytes, pasta, passos);
  if (!r) return falha("the update could not be installed: " + r.erro());
  std::lock_guard<std::mutex> trava(estado.mutex);
  std::erase_if(estado.ofertas, [&](const Oferta& o) { return o.handle == oferta.handle; });
  return {};
}

enum class Passo { Baixar, Instalar, Ambos };

Resultado<Json> executar(Chamada& c, Estado& estado, Passo passo, const std::shared_ptr<CanalDaPagina>& canal) {
  if (auto chave = chave_configurada(c.app->contexto().atualizacao); !chave) return Erro{chave.erro()};
  auto oferta = oferta_de(c, estado);
  if (!oferta) return Erro{oferta.erro()};
  Vez vez(estado);
  if (!vez.tem()) return falha("an update is already being downloaded or installed");
  // A folder the user cannot replace is refused before any download.
  auto pasta = pasta_alvo(c, estado);
  if (!pasta) return Erro{pasta.erro()};
  std::shared_ptr<const std::vector<uint8_t>> bytes = oferta.valor().baixado;
  if (passo != Passo::Instalar) {
    auto baixado = baixar_oferta(c, estado, oferta.valor(), canal);
    if (!baixado) return Erro{baixado.erro()};
    bytes = baixado.valor();
  }
  if (passo == Passo::Baixar) return Json(nullptr);
  if (!bytes) return falha("the update with this handle has not been downloaded: call updater|download first");
  if (auto r = instalar(c, estado, oferta.valor(), *bytes, pasta.valor()); !r) return Erro{r.erro()};
  return Json(nullptr);
}

// Runs on the updater's lane: the download and the install block.
void em_segundo_plano(Chamada& c, const std::shared_ptr<Estado>& estado,
                      std::function<Resultado<Json>(Chamada&)> f) {
  if (!c.app || !estado->pecas.tarefas) {
    c.resposta.rejeitar("updater: no application");
    return;
  }
  {
    std::lock_guard<std::mutex> trava(estado->mutex);
    if (estado->em_curso >= kChamadasSimultaneasMaximas) {
      c.resposta.rejeitar("too many updater calls are already waiting (" + std::to_string(kChamadasSimultaneasMaximas) +
                          "): call again once they have answered");
      return;
    }
    ++estado->em_curso;
  }
  // Counted off when the task ends, or when the lane drops it unrun.
  auto vaga = std::shared_ptr<void>(nullptr, [estado](void*) {
    std::lock_guard<std::mutex> trava(estado->mutex);
    --estado->em_curso;
  });
  estado->pecas.tarefas->lancar([f = std::move(f), vaga, chamada = std::make_shared<Chamada>(std::move(c))] {
    Resultado<Json> r = falha("updater failed");
    try {
      r = f(*chamada);
    } catch (const std::exception& e) {
      r = falha(std::string("updater failed: ") + e.what());
    }
    if (r.ok()) {
      chamada->resposta.resolver(std::move(r).valor());
    } else {
      chamada->resposta.rejeitar(r.erro());
    }
  });
}

void registrar_passo(Ponte& ponte, const std::shared_ptr<Estado>& estado, const char* nome, Passo passo) {
  ponte.registrar(kModulo, nome, [estado, passo](Chamada& c) {
    // The channel is looked up now, on the calling page's thread.
    std::shared_ptr<CanalDaPagina> canal;
    auto it = c.argumentos.find("onEvent");
    if (passo != Passo::Instalar && it != c.argumentos.end() && !it->is_null()) {
      canal = c.canal ? c.canal(*it) : nullptr;
      if (!canal) {
        c.resposta.rejeitar("invalid args `onEvent` for command updater: expected a page channel");
        return;
      }
    }
    em_segundo_plano(c, estado, [estado, passo, canal](Chamada& ch) { return executar(ch, *estado, passo, canal); });
  });
}

// Reads the deadlines against the bytes received so far.
class VigiaDoPrazo {
 public:
  explicit VigiaDoPrazo(const PrazosDoDownload& prazos)
      : prazos_(prazos), inicio_(prazos_.relogio()), marco_(inicio_) {}

  Resultado<void> avaliar(uint64_t bytes) {
    const auto agora = prazos_.relogio();
    if (prazos_.total && agora - inicio_ >= *prazos_.total) {
      return falha("the update server did not send its whole answer within " + segundos(*prazos_.total) + " (" +
                   std::to_string(bytes) + " bytes came)");
    }
    if (prazos_.minimo > 0 && agora - marco_ >= prazos_.janela) {
      const uint64_t na_janela = bytes - bytes_no_marco_;
      if (na_janela < prazos_.minimo) {
        return falha("the update server sent " + std::to_string(na_janela) + " bytes in the last " +
                     segundos(prazos_.janela) + ", fewer than the " + std::to_string(prazos_.minimo) +
                     " a download needs to go on (" + std::to_string(bytes) + " bytes came in all)");
      }
      marco_ = agora;
      bytes_no_marco_ = bytes;
    }
    return {};
  }

 private:
  static std::string segundos(std::chrono::milliseconds t) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(t).count()) + " s";
  }

  PrazosDoDownload prazos_;
  std::chrono::steady_clock::time_point inicio_, marco_;
  uint64_t bytes_no_marco_ = 0;
};

}  // namespace

PrazosDoDownload prazos_do_manifesto() {
  PrazosDoDownload p;
  p.total = kPrazoDoManifesto;
  return p;
}

PrazosDoDownload prazos_do_artefato() {
  PrazosDoDownload p;
  p.minimo = kRitmoMinimoDoArtefato;
  p.janela = kJanelaDoRitmo;
  return p;
}

Resultado<std::vector<uint8_t>> baixar_com_limite(ClienteHttp& cliente, const std::string& url, bool loopback,
                                                 uint64_t limite, const PrazosDoDownload& prazos,
                                                 const ProgressoDoDownload& progresso) {
  VigiaDoPrazo vigia(prazos);
  std::vector<uint8_t> bytes;
  std::optional<uint64_t> anunciado;
  RecepcaoHttp recepcao;
  std::string recusado;
  recepcao.admitir = [&](const std::string& u) {
    if (url_de_atualizacao_admitida(u, loopback)) return true;
    recusado = u;
    return false;
  };
  recepcao.ao_iniciar = [&](std::optional<uint64_t> tamanho) -> Resultado<void> {
    if (tamanho && *tamanho > limite) {
      return falha("the server announces " + std::to_string(*tamanho) + " bytes, more than the limit of " +
                   std::to_string(limite));
    }
    anunciado = tamanho;
    if (progresso.iniciado) progresso.iniciado(tamanho);
    return {};
  };
  recepcao.ao_pedaco = [&](std::span<const uint8_t> pedaco) -> Resultado<void> {
    const uint64_t total = bytes.size() + pedaco.size();
    if (anunciado && total > *anunciado) {
      return falha("the server sent more than the announced " + std::to_string(*anunciado) + " bytes");
    }
    if (total > limite) return falha("the download is larger than the limit of " + std::to_string(limite) + " bytes");
    bytes.insert(bytes.end(), pedaco.begin(), pedaco.end());
    if (progresso.pedaco) progresso.pedaco(pedaco.size());
    return vigia.avaliar(bytes.size());
  };
  recepcao.vigiar = [&] { return vigia.avaliar(bytes.size()); };
  if (!url_de_atualizacao_admitida(url, loopback)) return falha("refused to fetch " + url + ": not https");
  auto r = cliente.obter(url, recepcao);
  if (!recusado.empty()) return falha("refused a redirect to " + recusado + ": not https");
  if (!r) return Erro{r.erro()};
  if (anunciado && bytes.size() != *anunciado) {
    return falha("the download ended after " + std::to_string(bytes.size()) + " of the announced " +
                 std::to_string(*anunciado) + " bytes");
  }
  return bytes;
}

void registrar_modulo_de_atualizacao(Ponte& ponte, PecasDaAtualizacao pecas) {
  auto estado = std::make_shared<Estado>();
  estado->pecas = std::move(pecas);
  ponte.registrar(kModulo, "check", [estado](Chamada& c) {
    em_segundo_plano(c, estado, [estado](Chamada& ch) { return verificar_oferta(ch, *estado); });
  });
  registrar_passo(ponte, estado, "download", Passo::Baixar);
  registrar_passo(ponte, estado, "install", Passo::Instalar);
  registrar_passo(ponte, estado, "download_and_install", Passo::Ambos);
}

}  // namespace shell
