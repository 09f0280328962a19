// Keys and signatures made by the real minisign tool, in a folder of the test.
#include "shell/atualizador/minisign.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <tuple>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace shell {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes; a missing file gives an empty string.
std::string ler(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// GLib's encoder pads and adds no line breaks, which matches what decodificar_base64 accepts. The
// unique_ptr returns the buffer through g_free.
std::string base64(std::string_view b) {
  std::unique_ptr<gchar, decltype(&g_free)> t(g_base64_encode(reinterpret_cast<const guchar*>(b.data()), b.size()),
                                             &g_free);
  return std::string(t.get());
}

std::vector<uint8_t> bytes(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

class Minisign : public ::testing::Test {
 protected:
  // Each test gets its own temporary folder with key pairs "a" and "b" and the file to sign. The
  // ASSERTs stop the test when the minisign tool cannot create the keys.
  void SetUp() override {
    char modelo[] = "/tmp/vandrel-minisign-XXXXXX";
    ASSERT_NE(::mkdtemp(modelo), nullptr);
    pasta_ = modelo;
    ASSERT_TRUE(par("a"));
    ASSERT_TRUE(par("b"));
    std::ofstream(pasta_ / "arquivo", std::ios::binary) << conteudo_;
  }
  void TearDown() override { fs::remove_all(pasta_); }

  bool rodar(const std::string& comando) {
    // Runs inside pasta_ with output discarded; exit status 0 counts as success.
    return std::system(("cd '" + pasta_.string() + "' && " + comando + " >/dev/null 2>&1").c_str()) == 0;
  }
  // -W makes keys without a password, so signing needs no input.
  bool par(const std::string& nome) { return rodar("minisign -G -W -p " + nome + ".pub -s " + nome + ".key"); }
  ChavePublica chave(const std::string& nome) {
    // The whole .pub file is encoded, the form ler_chave_publica expects. A failure is recorded
    // and an all-default key is returned.
    auto c = ler_chave_publica(base64(ler(pasta_ / (nome + ".pub"))));
    EXPECT_TRUE(c);
    return c.value_or(ChavePublica{});
  }
  // The .minisig text of `arquivo` signed with key `nome`.
  std::string assinar(const std::string& nome, bool legado, const std::string& comentario = "timestamp:1 file:a") {
    // -l makes a legacy "Ed" signature over the whole file; without it the tool makes a pre-hashed
    // "ED" one. -t sets the trusted comment, and each call overwrites "sig".
    EXPECT_TRUE(rodar("minisign -S " + std::string(legado ? "-l " : "") + "-s " + nome + ".key -m arquivo -x sig -t '" +
                      comentario + "'"));
    return ler(pasta_ / "sig");
  }

  fs::path pasta_;
  const std::string conteudo_ = "o pacote da atualização\n";
};

TEST_F(Minisign, AChaveDaFerramentaTem152CaracteresEEhLida) {
  const std::string texto = base64(ler(pasta_ / "a.pub"));
  // 152 characters is the length of the entire tool-made key file in base64.
  EXPECT_EQ(texto.size(), 152u);
  auto c = ler_chave_publica(texto);
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->comentario.starts_with("minisign public key "));
}

TEST_F(Minisign, VerificaOsDoisAlgoritmos) {
  for (bool legado : {false, true}) {
    auto a = ler_assinatura_em_base64(base64(assinar("a", legado)));
    ASSERT_TRUE(a) << a.erro();
    // A non-legacy signature must read as pre-hashed, and a legacy one as not.
    EXPECT_EQ(a.valor().pre_hash, !legado);
    EXPECT_EQ(a.valor().comentario_confiavel, "timestamp:1 file:a");
    auto r = verificar_assinatura(chave("a"), a.valor(), bytes(conteudo_));
    EXPECT_TRUE(r) << (legado ? "Ed: " : "ED: ") << r.erro();
  }
}

TEST_F(Minisign, RecusaOQueNaoConfere) {
  for (bool legado : {false, true}) {
    const std::string boa = assinar("a", legado);
    std::string outro_conteudo = conteudo_;
    // Flipping the lowest bit of byte 3 changes one byte and keeps the length.
    outro_conteudo[3] ^= 0x01;
    // The trusted comment edited: the global signature no longer covers it.
    std::string comentario_editado = boa;
    // 11 is the length of "timestamp:1". The signature line is untouched, so only the global
    // signature can notice the edit.
    comentario_editado.replace(comentario_editado.find("timestamp:1"), 11, "timestamp:2");
    // Key b's key under key a's id: the id check passes, the signature not.
    ChavePublica forjada = chave("b");
    forjada.id = chave("a").id;

    struct Caso {
      const char* nome;
      std::string assinatura;
      ChavePublica chave;
      std::string arquivo;
      std::string erro;
    };
    for (const Caso& c : {
             // Every case must still parse and then fail verification. A changed, truncated or
             // wrongly keyed file fails at the file signature, before the comment is checked.
             Caso{"um byte trocado", boa, chave("a"), outro_conteudo, "does not match the downloaded file"},
             Caso{"outra chave", boa, chave("b"), conteudo_, "another key"},
             Caso{"outra chave com o id", boa, forjada, conteudo_, "does not match the downloaded file"},
             Caso{"comentário editado", comentario_editado, chave("a"), conteudo_, "trusted comment"},
             Caso{"arquivo truncado", boa, chave("a"), conteudo_.substr(0, 5), "does not match"},
         }) {
      auto a = ler_assinatura(c.assinatura);
      ASSERT_TRUE(a) << c.nome;
      auto r = verificar_assinatura(c.chave, a.valor(), bytes(c.arquivo));
      ASSERT_FALSE(r) << c.nome;
      EXPECT_NE(r.erro().find(c.erro), std::string::npos) << c.nome << ": " << r.erro();
    }
    // The trusted comment alone, without the file.
    EXPECT_TRUE(verificar_comentario_confiavel(chave("a"), ler_assinatura(boa).valor()));
    // The forged key passes the id check and fails at the global signature, since no file
    // signature is checked on this path.
    for (const auto& [assinatura, c, erro] :
         {std::tuple{comentario_editado, chave("a"), "trusted comment"}, std::tuple{boa, chave("b"), "another key"},
          std::tuple{boa, forjada, "trusted comment"}}) {
      auto r = verificar_comentario_confiavel(c, ler_assinatura(assinatura).valor());
      ASSERT_FALSE(r) << erro;
      EXPECT_NE(r.erro().find(erro), std::string::npos) << r.erro();
    }
  }
}

TEST_F(Minisign, RecusaArquivosDeAssinaturaMalFormados) {
  const std::string boa = assinar("a", false);
  // Splits on '\n'. The tool's file ends with a newline, so this gives exactly four lines and no
  // empty fifth one.
  const auto linhas = [&] {
    std::vector<std::string> l;
    size_t i = 0;
    while (i < boa.size()) {
      size_t f = boa.find('\n', i);
      l.push_back(boa.substr(i, f - i));
      i = f == std::string::npos ? boa.size() : f + 1;
    }
    return l;
  }();
  ASSERT_EQ(linhas.size(), 4u);
  auto juntar = [](std::vector<std::string> l) {
    std::string t;
    for (auto& x : l) t += x + "\n";
    return t;
  };
  auto com = [&](size_t i, std::string nova) {
    auto l = linhas;
    l[i] = std::move(nova);
    return juntar(l);
  };
  // One blank line after the fourth is tolerated.
  EXPECT_TRUE(ler_assinatura(juntar(linhas) + "\n"));  // a blank line at the end
  // Bad inputs, in order: empty text, three lines, an extra non-blank line, wrong first and third
  // prefixes, a signature line cut by one 4-character group (3 bytes short), right length with an
  // unknown tag, a 63-byte global signature, and a character outside base64.
  for (const std::string& ruim : {
           std::string(""),
           juntar({linhas[0], linhas[1], linhas[2]}),
           juntar(linhas) + "mais\n",
           com(0, "comment: x"),
           com(2, "comentario: x"),
           com(1, linhas[1].substr(0, linhas[1].size() - 4)),
           com(1, base64("EX" + std::string(72, 'x'))),  // unknown algorithm
           com(3, base64(std::string(63, 'x'))),
           com(3, linhas[3] + "!"),
       }) {
    EXPECT_FALSE(ler_assinatura(ruim)) << ruim;
  }
  EXPECT_FALSE(ler_assinatura_em_base64(boa));  // the text itself is no base64
}

// A minisign public-key file made here, base64-encoded whole.
std::string chave_em_base64(std::string_view comentario, std::string_view algoritmo, size_t bytes_da_chave,
                            std::string_view depois = "\n") {
  // Each byte is i*7+1, so every position can be recognised; values above 255 wrap when stored as
  // char.
  std::string binario(algoritmo);
  for (size_t i = 0; i < 8 + bytes_da_chave; ++i) binario += static_cast<char>(i * 7 + 1);
  return base64(std::string(comentario) + "\n" + base64(binario) + std::string(depois));
}

TEST(ChavePublica, ArquivoMinisignEmBase64) {
  const std::string chave = chave_em_base64("untrusted comment: minisign public key 0807060504030201", "Ed", 32);
  // The same length as a tool-made key file.
  EXPECT_EQ(chave.size(), 152u);
  auto lida = ler_chave_publica(chave);
  ASSERT_TRUE(lida);
  EXPECT_EQ(lida->comentario, "minisign public key 0807060504030201");
  // With byte i = i*7+1: id[0] = 1 and id[7] = 50. The key starts at i = 8, giving 57. key[31]
  // sits at i = 39, where 274 wraps to 18 as uint8_t.
  EXPECT_EQ(lida->id[0], 1);
  EXPECT_EQ(lida->id[7], 7 * 7 + 1);
  EXPECT_EQ(lida->chave[0], 8 * 7 + 1);
  EXPECT_EQ(lida->chave[31], static_cast<uint8_t>(39 * 7 + 1));
  EXPECT_TRUE(ler_chave_publica(chave_em_base64("untrusted comment: x", "Ed", 32, "")));  // no final newline
}

TEST(ChavePublica, RecusaOQueNaoEhUmArquivoDeChave) {
  const std::string boa = chave_em_base64("untrusted comment: k", "Ed", 32);
  for (const std::string& ruim : {
           // Bad inputs: empty text, a truncated encoding, a trailing newline, a '#' in place of
           // the first character, a trusted-comment prefix, the "ED" tag, keys of 31 and 33 bytes,
           // and an extra line after the key.
           std::string(""),
           boa.substr(0, boa.size() - 4),                          // cut
           boa + "\n",                                             // not strict base64
           "#" + boa.substr(1),
           chave_em_base64("trusted comment: k", "Ed", 32),        // not the public-key file
           chave_em_base64("untrusted comment: k", "ED", 32),      // other algorithm
           chave_em_base64("untrusted comment: k", "Ed", 31),      // short key
           chave_em_base64("untrusted comment: k", "Ed", 33),
           chave_em_base64("untrusted comment: k", "Ed", 32, "\nmais\n"),
       }) {
    EXPECT_FALSE(ler_chave_publica(ruim)) << ruim;
  }
}

}  // namespace
}  // namespace shell
