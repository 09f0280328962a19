/*
 * Downloads one address with libsoup on the calling thread and hands the body to the
 * `RecepcaoHttp` callbacks. `obter` sends a GET, follows redirects itself, checking each target
 * with `admitir` before it is requested, and then reads the body in 64 KiB pieces into
 * `ao_pedaco`, after `ao_iniciar` has been given the length when one is known. `Laco` makes a
 * private main context the thread default, so every asynchronous step completes on it, and
 * `esperar` iterates that context until the step has ended. When `vigiar` is set, a timer on the
 * same context polls it; a refusal is stored and cancels the one shared `GCancellable`, which
 * fails whatever step is pending.
 */
#include "shell/gtk/http_soup.h"

#include <libsoup/soup.h>

#include <array>
#include <memory>

#include "shell/gtk/gobjeto.h"

namespace shell::gtk {

namespace {

// Counted by `salto`: redirects at `salto` 0 to 4 are followed, so five in all, and a sixth
// redirect answer (`salto` 5) fails.
constexpr int kRedirecionamentosMaximos = 5;
// Given as both the session's I/O timeout and its idle timeout: a read that waits this long on the
// socket fails the step.
constexpr guint kSegundosSemResposta = 60;

// Takes ownership of `erro` and frees it; a null error reads "unknown error".
std::string texto_do_erro(GError* erro) {
  std::string t = erro ? erro->message : "unknown error";
  g_clear_error(&erro);
  return t;
}

// A context of its own for the request, iterated by the calling thread:
// nothing of it runs on the window thread's loop, and the watch's timer
// fires while the thread waits on the network.
class Laco {
 public:
  // The context is pushed before anything else runs, so the session and each async call made
  // afterwards deliver their callbacks to it rather than to the window thread's loop.
  explicit Laco(const RecepcaoHttp& recepcao) : recepcao_(recepcao) {
    g_main_context_push_thread_default(contexto_);
    if (recepcao_.vigiar) {
      relogio_ = g_timeout_source_new(kMilissegundosEntreVigias);
      g_source_set_callback(relogio_, &Laco::vigiar, this, nullptr);
      g_source_attach(relogio_, contexto_);
    }
  }
  // The timer's callback holds `this` with no destroy notify, so the source is destroyed before
  // the members go. The pop must be done on the same thread as the push.
  ~Laco() {
    if (relogio_) {
      g_source_destroy(relogio_);
      g_source_unref(relogio_);
    }
    g_object_unref(cancelavel_);
    g_main_context_pop_thread_default(contexto_);
    g_main_context_unref(contexto_);
  }
  Laco(const Laco&) = delete;
  Laco& operator=(const Laco&) = delete;

  GCancellable* cancelavel() const { return cancelavel_; }

  // Starts one asynchronous step and iterates until it has ended.
  template <class Iniciar>
  Ref<GAsyncResult> esperar(Iniciar iniciar) {
    GAsyncResult* resultado = nullptr;
    // The unary plus turns the captureless lambda into a plain `GAsyncReadyCallback`. The result
    // is referenced because GIO gives it only for the callback's duration. A cancelled step still
    // completes, with an error, so the loop ends.
    iniciar(+[](GObject*, GAsyncResult* r, gpointer dado) {
      *static_cast<GAsyncResult**>(dado) = G_ASYNC_RESULT(g_object_ref(r));
    }, static_cast<gpointer>(&resultado));
    while (!resultado) g_main_context_iteration(contexto_, TRUE);
    // Adopts the reference taken in the callback.
    return Ref<GAsyncResult>::adotar(resultado);
  }

  // The failure of a step: the watch's refusal when it cancelled it.
  Resultado<void> falhou(const std::string& texto, GError* erro) {
    // Once the watch has refused, the step's error is only the cancellation it caused, so the
    // refusal is reported instead.
    if (!recusa_.ok()) {
      g_clear_error(&erro);
      return recusa_;
    }
    return falha(texto + texto_do_erro(erro));
  }

  // The watch's refusal so far (also between steps).
  const Resultado<void>& recusa() const { return recusa_; }

 private:
  // Runs every 500 ms while the thread blocks in `esperar`. After the first refusal it stops
  // calling `vigiar`, but the source stays attached until the destructor.
  static gboolean vigiar(gpointer dado) {
    auto* laco = static_cast<Laco*>(dado);
    if (laco->recusa_.ok()) {
      if (auto r = laco->recepcao_.vigiar(); !r) {
        laco->recusa_ = r;
        g_cancellable_cancel(laco->cancelavel_);
      }
    }
    return G_SOURCE_CONTINUE;
  }

  static constexpr guint kMilissegundosEntreVigias = 500;
  const RecepcaoHttp& recepcao_;
  // Default member initializers run before the constructor body, so the context and the
  // cancellable already exist when they are pushed and attached.
  GMainContext* contexto_ = g_main_context_new();
  GCancellable* cancelavel_ = g_cancellable_new();
  GSource* relogio_ = nullptr;
  Resultado<void> recusa_;
};

}  // namespace

Resultado<void> ClienteHttpSoup::obter(const std::string& url_inicial, const RecepcaoHttp& recepcao) {
  // Built before the session so that its context is already the thread default.
  Laco laco(recepcao);
  Ref<SoupSession> sessao = Ref<SoupSession>::adotar(soup_session_new_with_options(
      "timeout", kSegundosSemResposta, "idle-timeout", kSegundosSemResposta, "user-agent", "Vandrel", nullptr));
  std::string url = url_inicial;
  for (int salto = 0;; ++salto) {
    // Checked on every pass, so the first address and each redirect target are both refused before
    // any request goes out.
    if (recepcao.admitir && !recepcao.admitir(url)) return falha("refused the address " + url);
    Ref<SoupMessage> mensagem = Ref<SoupMessage>::adotar(soup_message_new("GET", url.c_str()));
    // `soup_message_new` gives null when the address cannot be parsed.
    if (!mensagem) return falha("not a valid address: " + url);
    // Redirects are followed here, each target checked first.
    soup_message_add_flags(mensagem.get(), SOUP_MESSAGE_NO_REDIRECT);
    GError* erro = nullptr;
    auto enviado = laco.esperar([&](GAsyncReadyCallback fim, gpointer dado) {
      soup_session_send_async(sessao.get(), mensagem.get(), G_PRIORITY_DEFAULT, laco.cancelavel(), fim, dado);
    });
    Ref<GInputStream> corpo =
        Ref<GInputStream>::adotar(soup_session_send_finish(sessao.get(), enviado.get(), &erro));
    // A null stream means the send failed, or was cancelled by the watch.
    if (!corpo) return laco.falhou("the update server cannot be reached (" + url + "): ", erro);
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
      // For example "the update server answered 404 Not Found for <url>"; an empty reason phrase
      // adds no space.
      return falha("the update server answered " + std::to_string(status) + (razao && *razao ? std::string(" ") + razao : "") +
                   " for " + url);
    }
    // Empty for chunked or close-delimited bodies; only a Content-Length answer gives a size.
    std::optional<uint64_t> tamanho;
    if (soup_message_headers_get_encoding(cabecalhos) == SOUP_ENCODING_CONTENT_LENGTH) {
      tamanho = static_cast<uint64_t>(soup_message_headers_get_content_length(cabecalhos));
    }
    if (recepcao.ao_iniciar) {
      if (auto r = recepcao.ao_iniciar(tamanho); !r) return r;
    }
    // One buffer is reused for every read, so the span given to `ao_pedaco` is valid only during
    // that call.
    std::array<uint8_t, 64 * 1024> pedaco{};
    while (true) {
      auto lido = laco.esperar([&](GAsyncReadyCallback fim, gpointer dado) {
        g_input_stream_read_async(corpo.get(), pedaco.data(), pedaco.size(), G_PRIORITY_DEFAULT, laco.cancelavel(), fim,
                                  dado);
      });
      const gssize lidos = g_input_stream_read_finish(corpo.get(), lido.get(), &erro);
      if (lidos < 0) return laco.falhou("the download from " + url + " broke off: ", erro);
      // A read of zero bytes is the end of the body.
      if (lidos == 0) break;
      if (recepcao.ao_pedaco) {
        if (auto r = recepcao.ao_pedaco(std::span<const uint8_t>(pedaco.data(), static_cast<size_t>(lidos))); !r) {
          return r;
        }
      }
    }
    // A refusal that came after the last piece still fails the download; otherwise this is
    // success.
    return laco.recusa();
  }
}

}  // namespace shell::gtk
