// Build tool: turns the client build output into the C++ source of one
// executable's ClientAssetTable (Brotli-compressed files, the script hashes
// of the page policy) and of its DefinicoesDeBuild.
//
// gerar_recursos --dist=DIR --saida=FILE.cpp [--depfile=FILE.d]
//   --origem-do-servico=ORIGIN --origem-da-fonte-css=ORIGIN
//   --origem-da-fonte-arquivos=ORIGIN --origem-do-embed=ORIGIN [--desenvolvimento=0|1]
//   [--captura-simulada=0|1] [--chave-do-atualizador=BASE64] [--arquivo-da-chave-do-atualizador=FILE]
//   [--versao=SEMVER] [--script=FILE]...
//
// The output is rewritten only when its text changes, so an unchanged
// client does not recompile the executable.

#include <brotli/decode.h>
#include <brotli/encode.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "config/politica.h"
#include "shell/atualizador/minisign.h"
#include "shell/atualizador/versao.h"

namespace fs = std::filesystem;
using vandrel::config::fonte_de_hash;
using shell::ler_chave_publica;
using vandrel::config::origem_valida;
using vandrel::config::scripts_em_linha;

namespace {

struct Falha {
  std::string texto;
};

struct Opcoes {
  fs::path dist;
  fs::path saida;
  fs::path depfile;
  std::string origem_do_servico;
  std::string origem_da_fonte_css;
  std::string origem_da_fonte_arquivos;
  std::string origem_do_embed;
  bool desenvolvimento = false;
  bool captura_simulada = false;
  std::string chave_do_atualizador;
  std::string arquivo_da_chave_do_atualizador;
  std::string versao;
  std::vector<fs::path> scripts;
};

struct Arquivo {
  std::string chave;
  fs::path caminho;
  std::string conteudo;
  std::string comprimido;
};

Opcoes ler_opcoes(int argc, char** argv) {
  Opcoes o;
  bool tem_dist = false, tem_saida = false, tem_servico = false, tem_css = false, tem_fontes = false,
       tem_embed = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    size_t igual = arg.find('=');
    if (!arg.starts_with("--") || igual == std::string_view::npos) throw Falha{"argumento inválido: " + std::string(arg)};
    std::string_view nome = arg.substr(2, igual - 2);
    std::string valor(arg.substr(igual + 1));
    if (nome == "dist") {
      o.dist = valor, tem_dist = true;
    } else if (nome == "saida") {
      o.saida = valor, tem_saida = true;
    } else if (nome == "depfile") {
      o.depfile = valor;
    } else if (nome == "origem-do-servico") {
      o.origem_do_servico = valor, tem_servico = true;
    } else if (nome == "origem-da-fonte-css") {
      o.origem_da_fonte_css = valor, tem_css = true;
    } else if (nome == "origem-da-fonte-arquivos") {
      o.origem_da_fonte_arquivos = valor, tem_fontes = true;
    } else if (nome == "origem-do-embed") {
      o.origem_do_embed = valor, tem_embed = true;
    } else if (nome == "desenvolvimento") {
      if (valor != "0" && valor != "1") throw Falha{"--desenvolvimento espera 0 ou 1"};
      o.desenvolvimento = valor == "1";
    } else if (nome == "captura-simulada") {
      if (valor != "0" && valor != "1") throw Falha{"--captura-simulada espera 0 ou 1"};
      o.captura_simulada = valor == "1";
    } else if (nome == "chave-do-atualizador") {
      o.chave_do_atualizador = valor;
    } else if (nome == "arquivo-da-chave-do-atualizador") {
      o.arquivo_da_chave_do_atualizador = valor;
    } else if (nome == "versao") {
      if (!valor.empty() && !shell::analisar_versao(valor)) throw Falha{"--versao não é uma versão semântica: " + valor};
      o.versao = valor;
    } else if (nome == "script") {
      o.scripts.emplace_back(valor);
    } else {
      throw Falha{"opção desconhecida: --" + std::string(nome)};
    }
  }
  if (!tem_dist || !tem_saida || !tem_servico || !tem_css || !tem_fontes || !tem_embed) {
    throw Falha{
        "faltam --dist, --saida, --origem-do-servico, --origem-da-fonte-css, --origem-da-fonte-arquivos ou "
        "--origem-do-embed"};
  }
  for (auto [nome, origem] : {std::pair{"do serviço", &o.origem_do_servico},
                              std::pair{"da fonte css", &o.origem_da_fonte_css},
                              std::pair{"da fonte de arquivos", &o.origem_da_fonte_arquivos},
                              std::pair{"do embed", &o.origem_do_embed}}) {
    if (!origem_valida(*origem)) {
      throw Falha{std::string("origem ") + nome + " inválida (esperado http(s)://host[:porta]): \"" + *origem + "\""};
    }
  }
  if (!o.chave_do_atualizador.empty() && !ler_chave_publica(o.chave_do_atualizador)) {
    throw Falha{"a chave do atualizador não é um arquivo de chave pública minisign em base64"};
  }
  return o;
}

std::string ler_arquivo(const fs::path& caminho) {
  std::ifstream f(caminho, std::ios::binary);
  if (!f) throw Falha{"não consegui ler " + caminho.string()};
  std::ostringstream s;
  s << f.rdbuf();
  if (f.bad()) throw Falha{"não consegui ler " + caminho.string()};
  return s.str();
}

bool eh_texto(std::string_view chave) {
  for (std::string_view ext : {".html", ".js", ".mjs", ".css", ".json", ".svg", ".webmanifest", ".txt"}) {
    if (chave.ends_with(ext)) return true;
  }
  return chave.ends_with("/_headers");
}

std::string comprimir(const Arquivo& a) {
  const auto* entrada = reinterpret_cast<const uint8_t*>(a.conteudo.data());
  size_t tamanho = std::max<size_t>(BrotliEncoderMaxCompressedSize(a.conteudo.size()), 64);
  std::string saida(tamanho, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW,
                             eh_texto(a.chave) ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC, a.conteudo.size(), entrada,
                             &tamanho, reinterpret_cast<uint8_t*>(saida.data()))) {
    throw Falha{"Brotli falhou em " + a.chave};
  }
  saida.resize(tamanho);
  // What the host will unpack must be exactly the file.
  std::string volta(a.conteudo.size() + 1, '\0');
  size_t tamanho_da_volta = volta.size();
  if (BrotliDecoderDecompress(saida.size(), reinterpret_cast<const uint8_t*>(saida.data()), &tamanho_da_volta,
                              reinterpret_cast<uint8_t*>(volta.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
      tamanho_da_volta != a.conteudo.size() || volta.compare(0, tamanho_da_volta, a.conteudo) != 0) {
    throw Falha{"Brotli não devolveu " + a.chave + " intacto"};
  }
  return saida;
}

std::vector<Arquivo> ler_dist(const fs::path& dist) {
  std::error_code erro;
  if (!fs::is_directory(dist, erro)) throw Falha{"a pasta do cliente não existe: " + dist.string()};
  std::vector<Arquivo> arquivos;
  for (auto it = fs::recursive_directory_iterator(dist); it != fs::recursive_directory_iterator(); ++it) {
    if (!it->is_regular_file()) continue;
    std::string chave = "/" + fs::relative(it->path(), dist).generic_string();
    for (unsigned char c : chave) {
      if (c < 0x20 || c == 0x7f) throw Falha{"nome de arquivo com caractere de controle em " + dist.string()};
    }
    arquivos.push_back({std::move(chave), it->path(), {}, {}});
  }
  std::sort(arquivos.begin(), arquivos.end(), [](const Arquivo& a, const Arquivo& b) { return a.chave < b.chave; });
  if (!std::any_of(arquivos.begin(), arquivos.end(), [](const Arquivo& a) { return a.chave == "/index.html"; })) {
    throw Falha{"a pasta do cliente não tem index.html: " + dist.string()};
  }
  for (auto& a : arquivos) a.conteudo = ler_arquivo(a.caminho);

  // Quality 11 is slow on the main script: spread the files over threads.
  std::atomic<size_t> proximo{0};
  std::vector<std::string> erros(arquivos.size());
  auto trabalhar = [&] {
    for (size_t i; (i = proximo++) < arquivos.size();) {
      try {
        arquivos[i].comprimido = comprimir(arquivos[i]);
      } catch (const Falha& f) {
        erros[i] = f.texto;
      }
    }
  };
  std::vector<std::thread> threads;
  unsigned n = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  for (unsigned i = 0; i < n; ++i) threads.emplace_back(trabalhar);
  for (auto& t : threads) t.join();
  for (const auto& e : erros) {
    if (!e.empty()) throw Falha{e};
  }
  return arquivos;
}

// A C++ string literal of any bytes; three-digit octal escapes never run
// into the next character.
std::string literal(std::string_view bytes, size_t largura = 0) {
  std::string s = "\"";
  size_t desde_a_quebra = 0;
  for (unsigned char c : bytes) {
    if (largura && desde_a_quebra >= largura) {
      s += "\"\n\"";
      desde_a_quebra = 0;
    }
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      s += static_cast<char>(c);
      desde_a_quebra += 1;
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\%03o", c);
      s += escape;
      desde_a_quebra += 4;
    }
  }
  return s + "\"";
}

std::string vista(std::string_view texto) {
  return "std::string_view(" + literal(texto) + ", " + std::to_string(texto.size()) + ")";
}

std::string lista_de_vistas(const std::vector<std::string>& textos) {
  std::string s;
  for (const auto& t : textos) s += "    " + vista(t) + ",\n";
  return s;
}

void acrescentar_sem_repetir(std::vector<std::string>& lista, std::string valor) {
  if (std::find(lista.begin(), lista.end(), valor) == lista.end()) lista.push_back(std::move(valor));
}

std::string gerar_fonte(const Opcoes& o, const std::vector<Arquivo>& arquivos,
                        const std::vector<std::string>& hashes_globais,
                        const std::vector<std::pair<std::string, std::vector<std::string>>>& paginas) {
  std::string s;
  s += "// Generated by gerar_recursos from the client build output; do not edit.\n";
  s += "#include \"config/configuracao.h\"\n#include \"config/recursos.h\"\n\n";
  s += "namespace vandrel::config {\nnamespace {\n\n";
  for (size_t i = 0; i < arquivos.size(); ++i) {
    s += "// " + std::to_string(i) + ": " + literal(arquivos[i].chave) + "\n";
    s += "constexpr unsigned char kDados" + std::to_string(i) + "[] =\n" + literal(arquivos[i].comprimido, 120) + ";\n";
  }
  s += "\nconstexpr ArquivoEmbutido kArquivos[] = {\n";
  for (size_t i = 0; i < arquivos.size(); ++i) {
    s += "    {" + vista(arquivos[i].chave) + ", std::span<const uint8_t>(kDados" + std::to_string(i) + ", " +
         std::to_string(arquivos[i].comprimido.size()) + "), " + std::to_string(arquivos[i].conteudo.size()) +
         "},\n";
  }
  s += "};\n\n";
  if (!hashes_globais.empty()) s += "constexpr std::string_view kHashesGlobais[] = {\n" + lista_de_vistas(hashes_globais) + "};\n";
  for (size_t i = 0; i < paginas.size(); ++i) {
    if (paginas[i].second.empty()) continue;
    s += "constexpr std::string_view kHashesDaPagina" + std::to_string(i) + "[] = {\n" +
         lista_de_vistas(paginas[i].second) + "};\n";
  }
  s += "constexpr HashesDaPagina kHashesPorPagina[] = {\n";
  for (size_t i = 0; i < paginas.size(); ++i) {
    s += "    {" + vista(paginas[i].first) + ", " +
         (paginas[i].second.empty() ? std::string("{}") : "kHashesDaPagina" + std::to_string(i)) + "},\n";
  }
  s += "};\n\n";
  s += "constexpr DefinicoesDeBuild kDefinicoes{\n";
  s += "    " + vista(o.origem_do_servico) + ",\n";
  s += "    " + vista(o.origem_da_fonte_css) + ",\n";
  s += "    " + vista(o.origem_da_fonte_arquivos) + ",\n";
  s += std::string("    ") + (o.desenvolvimento ? "true" : "false") + ",\n";
  s += "    " + vista(o.chave_do_atualizador) + ",\n";
  s += "    " + vista(o.arquivo_da_chave_do_atualizador) + ",\n";
  s += "    " + vista(o.versao) + ",\n";
  s += "    " + vista(o.origem_do_embed) + ",\n";
  s += std::string("    ") + (o.captura_simulada ? "true" : "false") + ",\n};\n\n";
  s += "constexpr ClientAssetTable kTabela{\n    kArquivos,\n    ";
  s += hashes_globais.empty() ? "{}" : "kHashesGlobais";
  s += ",\n    kHashesPorPagina,\n    OrigensDaPolitica{kDefinicoes.origem_do_servico, "
       "kDefinicoes.origem_da_fonte_css, kDefinicoes.origem_da_fonte_arquivos},\n};\n\n";
  s += "}  // namespace\n\n";
  s += "const ClientAssetTable& tabela_de_recursos() { return kTabela; }\n";
  s += "const DefinicoesDeBuild& definicoes_de_build() { return kDefinicoes; }\n\n";
  s += "}  // namespace vandrel::config\n";
  return s;
}

void escrever_se_mudou(const fs::path& caminho, const std::string& texto) {
  std::error_code erro;
  if (fs::exists(caminho, erro)) {
    try {
      if (ler_arquivo(caminho) == texto) return;
    } catch (const Falha&) {
    }
  }
  fs::path temporario = caminho;
  temporario += ".tmp";
  {
    std::ofstream f(temporario, std::ios::binary | std::ios::trunc);
    f << texto;
    f.close();
    if (!f) throw Falha{"não consegui escrever " + temporario.string()};
  }
  fs::rename(temporario, caminho);
}

std::string escapar_para_depfile(const std::string& caminho) {
  std::string s;
  for (char c : caminho) {
    if (c == ' ' || c == '#' || c == '\\') s += '\\';
    if (c == '$') s += '$';
    s += c;
  }
  return s;
}

// Every file and folder read: a folder's time changes when files come or go.
void escrever_depfile(const Opcoes& o, const std::vector<Arquivo>& arquivos) {
  std::string s = escapar_para_depfile(fs::absolute(o.saida).string()) + ":";
  auto acrescentar = [&s](const fs::path& p) { s += " \\\n  " + escapar_para_depfile(fs::absolute(p).string()); };
  acrescentar(o.dist);
  for (auto it = fs::recursive_directory_iterator(o.dist); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_directory()) acrescentar(it->path());
  }
  for (const auto& a : arquivos) acrescentar(a.caminho);
  for (const auto& script : o.scripts) acrescentar(script);
  s += "\n";
  escrever_se_mudou(o.depfile, s);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Opcoes o = ler_opcoes(argc, argv);
    const std::vector<Arquivo> arquivos = ler_dist(o.dist);

    std::vector<std::string> hashes_globais;
    for (const auto& script : o.scripts) acrescentar_sem_repetir(hashes_globais, fonte_de_hash(ler_arquivo(script)));

    std::vector<std::pair<std::string, std::vector<std::string>>> paginas;
    for (const auto& a : arquivos) {
      if (!a.chave.ends_with(".html")) continue;
      std::vector<std::string> hashes;
      for (auto script : scripts_em_linha(a.conteudo)) acrescentar_sem_repetir(hashes, fonte_de_hash(script));
      paginas.emplace_back(a.chave, std::move(hashes));
    }

    escrever_se_mudou(o.saida, gerar_fonte(o, arquivos, hashes_globais, paginas));
    if (!o.depfile.empty()) escrever_depfile(o, arquivos);
  } catch (const Falha& f) {
    std::cerr << "gerar_recursos: " << f.texto << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "gerar_recursos: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
