#include "shell/gtk/http_soup.h"

#include <libsoup/soup.h>

#include <array>
#include <memory>

#include "shell/gtk/gobjeto.h"

namespace shell::gtk {

namespace {

constexpr int kRedirecionamentosMaximos = 5;
constexpr guint kSegundosSemResposta = 60;

std::string texto_do_erro(GError* erro) {
  std::string t = erro ? erro->message : "unknown error";
  g_clear_error(&erro);
  return t;
}

// A thread-default context of its own, so that nothing of this request
// runs on the window thread's loop.
struct ContextoProprio {
  GMainContext* contexto = g_main_context_new();
  ContextoProprio() { g_main_context_push_thread_default(contexto); }
  ~ContextoProprio() {
    g_main_context_pop_thread_default(contexto);
    g_main_context_unref(contexto);
  }
};

}  // namespace

Resultado<void> ClienteHttpSoup::obter(const std::string& url_inicial, const RecepcaoHttp& recepcao) {
  ContextoProprio contexto;
  Ref<SoupSession> sessao = Ref<SoupSession>::adotar(soup_session_new_with_options(
      "timeout", kSegundosSemResposta, "idle-timeout", kSegundosSemResposta, "user-agent", "Vandrel", nullptr));
  std::string url = url_inicial;
  for (int salto = 0;; ++salto) {
    if (recepcao.admitir && !recepcao.admitir(url)) return falha("refused the address " + url);
    Ref<SoupMessage> mensagem = Ref<SoupMessage>::adotar(soup_message_new("GET", url.c_str()));
    if (!mensagem) return falha("not a valid address: " + url);
    // Redirects are followed here, each target checked first.
    soup_message_add_flags(mensagem.get(), SOUP_MESSAGE_NO_REDIRECT);
    GError* erro = nullptr;
    Ref<GInputStream> corpo =
        Ref<GInputStream>::adotar(soup_session_send(sessao.get(), mensagem.get(), nullptr, &erro));
    if (!corpo) return falha("the update server cannot be reached (" + url + "): " + texto_do_erro(erro));
    const guint status = soup_message_get_status(mensagem.get());
    SoupMessageHeaders* cabecalhos = soup_message_get_response_headers(mensagem.get());
    if (SOUP_STATUS_IS_REDIRECTION(status)) {
      const char* destino = soup_message_headers_get_one(cabecalhos, "Location");
      if (!destino) return falha("the update server redirected without a Location (" + url + ")");
      if (salto >= kRedirecionamentosMaximos) return falha("too many redirects from " + url_inicial);
      GUri* base = soup_message_get_uri(mensagem.get());
      GUri* proximo = g_uri_parse_relative(base, destino, GUriFlags(SOUP_HTTP_URI_FLAGS), nullptr);
      if (!proximo) return falha("the update server redirected to an invalid address: " + std::string(destino));
      char* texto = g_uri_to_string(proximo);
      url = texto;
      g_free(texto);
      g_uri_unref(proximo);
      (void)g_input_stream_close(corpo.get(), nullptr, nullptr);
      continue;
    }
    if (!SOUP_STATUS_IS_SUCCESSFUL(status)) {
      const char* razao = soup_message_get_reason_phrase(mensagem.get());
      return falha("the update server answered " + std::to_string(status) + (razao && *razao ? std::string(" ") + razao : "") +
                   " for " + url);
    }
    std::optional<uint64_t> tamanho;
    if (soup_message_headers_get_encoding(cabecalhos) == SOUP_ENCODING_CONTENT_LENGTH) {
      tamanho = static_cast<uint64_t>(soup_message_headers_get_content_length(cabecalhos));
    }
    if (recepcao.ao_iniciar) {
      if (auto r = recepcao.ao_iniciar(tamanho); !r) return r;
    }
    std::array<uint8_t, 64 * 1024> pedaco{};
    while (true) {
      const gssize lidos = g_input_stream_read(corpo.get(), pedaco.data(), pedaco.size(), nullptr, &erro);
      if (lidos < 0) return falha("the download from " + url + " broke off: " + texto_do_erro(erro));
      if (lidos == 0) break;
      if (recepcao.ao_pedaco) {
        if (auto r = recepcao.ao_pedaco(std::span<const uint8_t>(pedaco.data(), static_cast<size_t>(lidos))); !r) {
          return r;
        }
      }
    }
    return {};
  }
}

}  // namespace shell::gtk
