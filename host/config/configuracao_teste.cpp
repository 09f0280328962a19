/*
 * Tests the built-in configuration and the semantic version parsing and ordering it re-exports.
 * Some tests build DefinicoesDeBuild by hand. Others read the settings and asset table generated
 * for this test executable, so their expectations follow that build's configuration.
 */
#include "config/configuracao.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "config/recursos.h"

namespace vandrel::config {
namespace {

TEST(Configuracao, DescricaoEArgumentosDoNavegadorNosSeusTamanhos) {
  // The em dash and the accented letter each take more than one UTF-8 byte, so the byte count is
  // above the number of characters.
  EXPECT_EQ(kDescricao.size(), 49u);  // UTF-8 bytes
  EXPECT_EQ(kArgumentosDoNavegador.size(), 271u);
  EXPECT_TRUE(kArgumentosDoNavegador.starts_with("--disable-features=msWebOOUI,msPdfOOUI,"));
  EXPECT_NE(kArgumentosDoNavegador.find("CalculateNativeWinOcclusion,IntensiveWakeUpThrottling --disable-background"),
            std::string_view::npos);
  EXPECT_TRUE(kArgumentosDoNavegador.ends_with(" --autoplay-policy=no-user-gesture-required"));
}

TEST(Configuracao, InformacaoDoPacoteComAVersaoAnalisada) {
  const InformacaoDoPacote& info = informacao_do_pacote();
  // The same address on a second call shows that the value is cached.
  EXPECT_EQ(&info, &informacao_do_pacote());
  EXPECT_EQ(info.nome, "Vandrel");
  EXPECT_EQ(info.nome_do_pacote, "vandrel");
  EXPECT_EQ(info.descricao, "Vandrel — chat, voz e vídeo leve e self-hosted");
  EXPECT_EQ(info.autores, "");
  EXPECT_EQ(info.versao.maior, 0u);
  EXPECT_EQ(info.versao.menor, 31u);
  EXPECT_EQ(info.versao.correcao, 6u);
  EXPECT_TRUE(info.versao.pre_lancamento.empty());
  EXPECT_TRUE(info.versao.build.empty());
  EXPECT_EQ(info.versao.texto(), "0.31.6");
}

TEST(Versao, AnalisaSoVersoesSemanticas) {
  // The last one is the largest uint64_t value. Each valid string must come back unchanged from
  // texto().
  for (std::string_view boa : {"0.31.6", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-0.3.7", "1.0.0-x.7.z.92",
                               "1.0.0+20130313144700", "1.0.0-beta+exp.sha.5114f85", "10.20.30",
                               "18446744073709551615.0.0"}) {
    auto v = analisar_versao(boa);
    ASSERT_TRUE(v) << boa;
    EXPECT_EQ(v->texto(), boa);
  }
  auto v = analisar_versao("1.2.3-rc.1+b.7");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->maior, 1u);
  EXPECT_EQ(v->menor, 2u);
  EXPECT_EQ(v->correcao, 3u);
  EXPECT_EQ(v->pre_lancamento, (std::vector<std::string>{"rc", "1"}));
  EXPECT_EQ(v->build, "b.7");
  // Rejected: too few or too many parts, a prefix, leading zeros (the numeric pre-release "01"
  // too), outer spaces, an empty pre-release, build or identifier, an underscore in build, and a
  // value past uint64_t.
  for (std::string_view ruim : {"", "0.31", "0.31.6.1", "v0.31.6", "00.31.6", "0.031.6", " 0.31.6", "0.31.6 ",
                                "0.31.-6", "0.31.6-", "0.31.6-01", "0.31.6-a..b", "0.31.6+", "0.31.6+a_b",
                                "18446744073709551616.0.0", "a.b.c"}) {
    EXPECT_FALSE(analisar_versao(ruim)) << ruim;
  }
}

TEST(Versao, PrecedenciaSemantica) {
  // In increasing order.
  const std::vector<std::string_view> ordem = {
      "0.31.5", "0.31.6-alpha", "0.31.6-alpha.1", "0.31.6-alpha.beta", "0.31.6-beta", "0.31.6-beta.2",
      "0.31.6-beta.11", "0.31.6-rc.1", "0.31.6", "0.31.10", "0.32.0", "1.0.0"};
  for (size_t i = 0; i + 1 < ordem.size(); ++i) {
    auto a = analisar_versao(ordem[i]);
    auto b = analisar_versao(ordem[i + 1]);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(comparar_versoes(*a, *b), std::strong_ordering::less) << ordem[i] << " < " << ordem[i + 1];
    EXPECT_EQ(comparar_versoes(*b, *a), std::strong_ordering::greater) << ordem[i + 1] << " > " << ordem[i];
  }
  // Build metadata plays no part in precedence.
  EXPECT_EQ(comparar_versoes(*analisar_versao("0.31.6+a"), *analisar_versao("0.31.6+b")),
            std::strong_ordering::equal);
}

TEST(Configuracao, JanelaPrincipal) {
  const shell::DefinicaoDeJanela j = janela_principal();
  EXPECT_EQ(j.rotulo, "main");
  EXPECT_EQ(j.endereco, "index.html");
  EXPECT_EQ(j.titulo, "Vandrel");
  EXPECT_EQ(j.tamanho, (shell::TamanhoLogico{1100, 750}));
  EXPECT_EQ(j.minimo, (shell::TamanhoLogico{620, 460}));
  EXPECT_FALSE(j.maximo);
  EXPECT_FALSE(j.decorada);
  EXPECT_TRUE(j.redimensionavel);
  EXPECT_TRUE(j.visivel);
  EXPECT_FALSE(j.soltar_arquivos_no_webview);
  EXPECT_EQ(j.argumentos_do_navegador, kArgumentosDoNavegador);
}

TEST(Configuracao, AtualizadorUsaAOrigemDoServicoEAChaveDoBuild) {
  DefinicoesDeBuild d;
  d.origem_do_servico = "https://api.vandrel.app";
  d.chave_publica_do_atualizador = "Q2hhdmU=";
  auto a = configuracao_do_atualizador(d);
  EXPECT_EQ(a.enderecos, (std::vector<std::string>{"https://api.vandrel.app/atualizacao/latest.json"}));
  EXPECT_EQ(a.chave_publica, "Q2hhdmU=");
  EXPECT_EQ(a.modo_de_instalacao, "passive");
}

TEST(Configuracao, BuildDeTesteLeAChaveDoArquivoAoIniciar) {
  char modelo[] = "/tmp/vandrel-chave-XXXXXX";
  // mkdtemp replaces the XXXXXX in place, so modelo then holds the created folder's path.
  ASSERT_NE(::mkdtemp(modelo), nullptr);
  const std::string arquivo = std::string(modelo) + "/chave-publica";
  DefinicoesDeBuild d;
  d.origem_do_servico = "http://127.0.0.1:1";
  d.chave_publica_do_atualizador = "ignorada";
  d.arquivo_da_chave_do_atualizador = arquivo;
  // The file is set but not written yet, so the built-in key is ignored and the key is empty.
  EXPECT_EQ(configuracao_do_atualizador(d).chave_publica, "");  // no file: no key
  // The trailing newline is cut when the file is read.
  std::ofstream(arquivo) << "Q2hhdmU=\n";
  EXPECT_EQ(configuracao_do_atualizador(d).chave_publica, "Q2hhdmU=");
  std::filesystem::remove_all(modelo);
}

TEST(Configuracao, DefinicoesGeradasParaEsteExecutavel) {
  // What tests/CMakeLists.txt gives the tests' own table.
  const DefinicoesDeBuild& d = definicoes_de_build();
  EXPECT_EQ(d.origem_do_servico, "https://api.teste.example");
  EXPECT_EQ(d.origem_da_fonte_css, "https://css.teste.example");
  EXPECT_EQ(d.origem_da_fonte_arquivos, "https://fontes.teste.example");
  EXPECT_FALSE(d.desenvolvimento);
  const ClientAssetTable& t = tabela_de_recursos();
  EXPECT_EQ(t.origens.servico, d.origem_do_servico);
  EXPECT_EQ(t.origens.fonte_css, d.origem_da_fonte_css);
  EXPECT_EQ(t.origens.fonte_arquivos, d.origem_da_fonte_arquivos);
}

TEST(Configuracao, ContextoDaAplicacaoServeAsPaginasEmbutidas) {
  // A copy of this executable's generated settings with development forced off.
  DefinicoesDeBuild lancamento = definicoes_de_build();
  lancamento.desenvolvimento = false;
  shell::ContextoDaAplicacao c = contexto_da_aplicacao(tabela_de_recursos(), lancamento);
  EXPECT_EQ(c.nome, "Vandrel");
  EXPECT_EQ(c.versao, "0.31.6");
  EXPECT_EQ(c.identificador, "com.vandrel.app");
  ASSERT_EQ(c.janelas.size(), 1u);
  EXPECT_EQ(c.janelas[0].rotulo, "main");
  EXPECT_EQ(c.icone.pixels, icone_da_janela().pixels);
  EXPECT_FALSE(c.servidor_de_desenvolvimento);  // never the dev server in a release build
  ASSERT_TRUE(c.recursos);
  // The root path serves the HTML page with exactly one header, its Content-Security-Policy.
  auto pagina = c.recursos("/");
  ASSERT_TRUE(pagina);
  EXPECT_EQ(pagina->tipo, "text/html");
  ASSERT_EQ(pagina->cabecalhos.size(), 1u);
  EXPECT_EQ(pagina->cabecalhos[0].first, "Content-Security-Policy");
  EXPECT_FALSE(c.verificar);  // added by the start-up from the capability
  EXPECT_FALSE(c.dispositivos_de_captura_simulados);

  DefinicoesDeBuild de_teste = lancamento;
  de_teste.dispositivos_de_captura_simulados = true;
  EXPECT_TRUE(contexto_da_aplicacao(tabela_de_recursos(), de_teste).dispositivos_de_captura_simulados);

  DefinicoesDeBuild desenvolvimento = lancamento;
  desenvolvimento.desenvolvimento = true;
  // Setting only the development flag is enough to bring in the dev server address.
  EXPECT_EQ(contexto_da_aplicacao(tabela_de_recursos(), desenvolvimento).servidor_de_desenvolvimento,
            "http://127.0.0.1:1420/");
}

}  // namespace
}  // namespace vandrel::config
