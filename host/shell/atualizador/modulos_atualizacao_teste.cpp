#include "shell/atualizador/modulos_atualizacao.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace shell {
namespace {

// A server as the client sees it: redirects, an announced length, chunks.
struct ClienteFalso : ClienteHttp {
  std::vector<std::string> saltos;  // addresses redirected through first
  std::optional<uint64_t> anunciado;
  std::vector<std::string> pedacos;
  std::optional<std::string> erro_no_fim;
  std::vector<std::string> pedidos;
  // Before each chunk and before the end: the test's clock moves, the
  // watch is asked as the back end asks it.
  std::function<void()> antes_do_pedaco;

  Resultado<void> obter(const std::string& url, const RecepcaoHttp& r) override {
    pedidos.push_back(url);
    for (const auto& s : saltos) {
      if (!r.admitir(s)) return falha("refused the address " + s);
    }
    if (auto i = r.ao_iniciar(anunciado); !i) return i;
    auto vigiar = [&]() -> Resultado<void> {
      if (!antes_do_pedaco) return {};
      antes_do_pedaco();
      return r.vigiar();
    };
    for (const auto& p : pedacos) {
      if (auto i = vigiar(); !i) return i;
      if (auto i = r.ao_pedaco(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(p.data()), p.size())); !i) {
        return i;
      }
    }
    if (auto i = vigiar(); !i) return i;
    if (erro_no_fim) return falha(*erro_no_fim);
    return {};
  }
};

TEST(Download, JuntaOsPedacosEContaOProgresso) {
  ClienteFalso c;
  c.anunciado = 7;
  c.pedacos = {"van", "drel"};
  std::vector<std::string> eventos;
  ProgressoDoDownload p;
  p.iniciado = [&](std::optional<uint64_t> t) { eventos.push_back("inicio " + std::to_string(t.value_or(0))); };
  p.pedaco = [&](size_t n) { eventos.push_back(std::to_string(n)); };
  auto r = baixar_com_limite(c, "https://a/x", false, 100, prazos_do_artefato(), p);
  ASSERT_TRUE(r) << r.erro();
  EXPECT_EQ(std::string(r.valor().begin(), r.valor().end()), "vandrel");
  EXPECT_EQ(eventos, (std::vector<std::string>{"inicio 7", "3", "4"}));
}

TEST(Download, RecusasComTextoClaro) {
  struct Caso {
    const char* nome;
    std::string url;
    bool loopback;
    std::vector<std::string> saltos;
    std::optional<uint64_t> anunciado;
    std::vector<std::string> pedacos;
    std::optional<std::string> erro_no_fim;
    std::string erro;
  };
  for (const Caso& c : {
           Caso{"mais que o anunciado", "https://a/x", false, {}, 3, {"van", "drel"}, {}, "more than the announced 3"},
           Caso{"cortado", "https://a/x", false, {}, 9, {"van"}, {}, "after 3 of the announced 9"},
           Caso{"anuncia mais que o limite", "https://a/x", false, {}, 11, {}, {}, "more than the limit of 10"},
           Caso{"sem anúncio e acima do limite", "https://a/x", false, {}, {}, {"vandrel", "vandrel"}, {},
                "larger than the limit of 10"},
           Caso{"http fora do loopback", "http://a/x", true, {}, {}, {}, {}, "not https"},
           Caso{"http sem a exceção", "http://127.0.0.1:1/x", false, {}, {}, {}, {}, "not https"},
           Caso{"redirecionado para http", "https://a/x", false, {"http://a/y"}, {}, {}, {}, "redirect to http://a/y"},
           Caso{"redirecionado para fora do loopback", "http://127.0.0.1:1/x", true, {"http://10.0.0.1/y"}, {}, {}, {},
                "redirect to http://10.0.0.1/y"},
           Caso{"falha da rede", "https://a/x", false, {}, {}, {"v"}, "connection reset", "connection reset"},
       }) {
    ClienteFalso f;
    f.saltos = c.saltos;
    f.anunciado = c.anunciado;
    f.pedacos = c.pedacos;
    f.erro_no_fim = c.erro_no_fim;
    auto r = baixar_com_limite(f, c.url, c.loopback, 10, prazos_do_manifesto());
    ASSERT_FALSE(r) << c.nome;
    EXPECT_NE(r.erro().find(c.erro), std::string::npos) << c.nome << ": " << r.erro();
  }
}

TEST(Download, PrazosDoManifestoEDoArtefato) {
  struct Caso {
    const char* nome;
    bool artefato;
    int passo;                    // seconds before each chunk and before the end
    std::vector<size_t> pedacos;  // bytes per chunk
    const char* erro;             // nullptr: downloaded whole
  };
  for (const Caso& c : {
           Caso{"manifesto a tempo", false, 10, {10}, nullptr},
           Caso{"manifesto que goteja", false, 10, {1, 1, 1, 1, 1}, "not send its whole answer within 30 s (2 bytes came)"},
           Caso{"manifesto calado", false, 31, {}, "within 30 s (0 bytes came)"},
           Caso{"artefato lento mas constante", true, 10, {60, 60, 60, 60, 60, 60, 60, 60}, nullptr},
           Caso{"artefato que goteja", true, 10, {1, 1, 1, 1, 1}, "sent 2 bytes in the last 30 s, fewer than the 100"},
           Caso{"artefato que para", true, 10, {150, 150, 5, 5, 5, 5}, "sent 15 bytes in the last 30 s, fewer than the 100"},
           Caso{"artefato calado", true, 31, {}, "sent 0 bytes in the last 30 s"},
       }) {
    auto agora = std::chrono::steady_clock::time_point{};
    PrazosDoDownload prazos = c.artefato ? prazos_do_artefato() : prazos_do_manifesto();
    if (c.artefato) prazos.minimo = 100;
    prazos.relogio = [&] { return agora; };
    ClienteFalso f;
    size_t total = 0;
    for (size_t n : c.pedacos) {
      f.pedacos.emplace_back(n, 'x');
      total += n;
    }
    f.anunciado = total;
    f.antes_do_pedaco = [&] { agora += std::chrono::seconds(c.passo); };
    auto r = baixar_com_limite(f, "https://a/x", false, 1000, prazos);
    if (!c.erro) {
      ASSERT_TRUE(r) << c.nome << ": " << r.erro();
      EXPECT_EQ(r.valor().size(), total) << c.nome;
    } else {
      ASSERT_FALSE(r) << c.nome;
      EXPECT_NE(r.erro().find(c.erro), std::string::npos) << c.nome << ": " << r.erro();
    }
  }
}

TEST(Download, EnderecosAdmitidos) {
  struct Caso {
    const char* url;
    bool loopback;
    bool admitido;
  };
  for (const Caso& c : {
           Caso{"https://api.vandrel.app/atualizacao/latest.json", false, true},
           Caso{"https://api.vandrel.app:8443", false, true},
           Caso{"http://api.vandrel.app/x", true, false},
           Caso{"http://127.0.0.1:47824/x", true, true},
           Caso{"http://127.0.0.1:47824/x", false, false},
           Caso{"http://[::1]:8/x", true, true},
           Caso{"http://localhost/x", true, true},
           Caso{"http://127.0.0.1.example.org/x", true, false},
           Caso{"http://localhost@evil.example/x", true, false},
           Caso{"https://user:senha@api.vandrel.app/x", false, false},
           Caso{"https://api.vandrel.app/a b", false, false},
           Caso{"ftp://api.vandrel.app/x", true, false},
           Caso{"https:///x", false, false},
           Caso{"file:///etc/passwd", true, false},
       }) {
    EXPECT_EQ(url_de_atualizacao_admitida(c.url, c.loopback), c.admitido) << c.url << " loopback " << c.loopback;
  }
}

}  // namespace
}  // namespace shell
