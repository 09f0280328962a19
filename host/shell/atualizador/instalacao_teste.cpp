// Updates unpacked and swapped on real files, from tar.gz made here.
#include "shell/atualizador/instalacao.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <vector>

namespace shell {
namespace {

namespace fs = std::filesystem;

// One entry of a test archive. For 'l' and 'h', conteudo is the target, and no data is written for
// either.
struct Entrada {
  std::string caminho;
  char tipo = 'f';  // f: file, d: folder, l: symbolic link, h: hard link, c: character device
  std::string conteudo;  // the file's bytes, or the link's target
  unsigned modo = 0644;
};

// Builds a gzip-compressed pax tar in memory. The write callback appends each chunk to the vector
// passed as client data.
std::vector<uint8_t> tar_gz(const std::vector<Entrada>& entradas) {
  std::vector<uint8_t> saida;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open(
      a, &saida, nullptr,
      [](archive*, void* d, const void* b, size_t n) -> la_ssize_t {
        auto* v = static_cast<std::vector<uint8_t>*>(d);
        v->insert(v->end(), static_cast<const uint8_t*>(b), static_cast<const uint8_t*>(b) + n);
        // Returning n reports the whole chunk as written.
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  for (const auto& e : entradas) {
    archive_entry* x = archive_entry_new();
    archive_entry_set_pathname(x, e.caminho.c_str());
    archive_entry_set_perm(x, e.modo);
    switch (e.tipo) {
      case 'd': archive_entry_set_filetype(x, AE_IFDIR); break;
      case 'l': archive_entry_set_filetype(x, AE_IFLNK); archive_entry_set_symlink(x, e.conteudo.c_str()); break;
      case 'h': archive_entry_set_filetype(x, AE_IFREG); archive_entry_set_hardlink(x, e.conteudo.c_str()); break;
      case 'c': archive_entry_set_filetype(x, AE_IFCHR); break;
      // Only regular files get a size, and any letter not listed above is treated as a file.
      default: archive_entry_set_filetype(x, AE_IFREG); archive_entry_set_size(x, static_cast<la_int64_t>(e.conteudo.size()));
    }
    archive_write_header(a, x);
    // Data is written only for 'f'; a hard link is a regular-file header with no body.
    if (e.tipo == 'f') archive_write_data(a, e.conteudo.data(), e.conteudo.size());
    archive_entry_free(x);
  }
  archive_write_close(a);
  archive_write_free(a);
  return saida;
}

// Every path under `raiz` with its kind and bytes (a link: its target).
std::map<std::string, std::string> arvore(const fs::path& raiz) {
  // Keys are paths relative to raiz and values start with "d", "f:" or "l:", so comparing two maps
  // checks kinds, file contents and link targets at once. Without options, the recursive iterator
  // does not enter a link to a folder.
  std::map<std::string, std::string> t;
  for (auto it = fs::recursive_directory_iterator(raiz); it != fs::recursive_directory_iterator(); ++it) {
    // Lexically: fs::relative would resolve a link to its target.
    const auto rel = it->path().lexically_relative(raiz).string();
    if (it->is_symlink()) {
      t[rel] = "l:" + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      t[rel] = "d";
    } else {
      std::ifstream f(it->path(), std::ios::binary);
      t[rel] = "f:" + std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    }
  }
  return t;
}

class Instalacao : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets its own temporary root. It holds an install prefix "vandrel" with bin/vandrel
    // containing "velho" and the launcher entry, plus a sibling file "vizinho" that every install
    // must leave alone.
    char modelo[] = "/tmp/vandrel-instalacao-XXXXXX";
    ASSERT_NE(::mkdtemp(modelo), nullptr);
    raiz_ = modelo;
    pasta_ = raiz_ / "vandrel";
    fs::create_directories(pasta_ / "bin");
    fs::create_directories(pasta_ / "share" / "applications");
    std::ofstream(pasta_ / "bin" / "vandrel") << "velho";
    fs::permissions(pasta_ / "bin" / "vandrel", fs::perms::owner_all);
    std::ofstream(pasta_ / "share" / "applications" / "com.vandrel.app.desktop") << "[Desktop Entry]\n";
    std::ofstream(raiz_ / "vizinho") << "fica";
    destino_ = PastaDeInstalacao{pasta_, "bin/vandrel"};
  }
  // Removes the whole root, sibling and leftovers included, after every test.
  void TearDown() override { fs::remove_all(raiz_); }

  fs::path raiz_, pasta_;
  PastaDeInstalacao destino_;
};

// The baseline update: a "./" root entry, an executable with mode 04755 to show that set-id bits
// are dropped, an empty nested folder, the launcher entry, and a relative link that stays inside.
const std::vector<Entrada> kNova = {
    {"./", 'd', "", 0755},
    {"./bin/", 'd', "", 0755},
    {"./bin/vandrel", 'f', "novo", 04755},
    {"./lib/vandrel/web-extensions/", 'd', "", 0755},
    {"./share/applications/com.vandrel.app.desktop", 'f', "[Desktop Entry]\nName=Vandrel\n"},
    {"./share/icons/atalho", 'l', "../applications/com.vandrel.app.desktop"},
};

TEST_F(Instalacao, TrocaAArvoreInteiraERemoveAVelha) {
  std::vector<std::string> fases;
  PassosDaInstalacao passos;
  // Reading the executable at each phase shows the exchange happened exactly between "antes" and
  // "depois".
  passos.ao_trocar = [&](std::string_view f) {
    fases.emplace_back(f);
    // Before the swap the old tree is in place, after it the new one.
    std::ifstream e(pasta_ / "bin" / "vandrel");
    std::string t((std::istreambuf_iterator<char>(e)), std::istreambuf_iterator<char>());
    EXPECT_EQ(t, f == "antes" ? "velho" : "novo");
  };
  // The file added here is in the final tree, which shows preparar ran on the new folder before
  // the swap.
  passos.preparar = [&](const fs::path& nova, const PastaDeInstalacao& d) -> Resultado<void> {
    EXPECT_EQ(d.pasta, pasta_);
    std::ofstream(nova / "preparado") << "1";
    return {};
  };
  auto r = instalar_atualizacao(tar_gz(kNova), destino_, passos);
  ASSERT_TRUE(r) << r.erro();
  EXPECT_EQ(fases, (std::vector<std::string>{"antes", "depois"}));
  // The "./" and trailing-slash names arrive as plain relative paths, and nothing of the old tree
  // is left.
  EXPECT_EQ(arvore(pasta_), (std::map<std::string, std::string>{
                                {"bin", "d"},
                                {"bin/vandrel", "f:novo"},
                                {"lib", "d"},
                                {"lib/vandrel", "d"},
                                {"lib/vandrel/web-extensions", "d"},
                                {"preparado", "f:1"},
                                {"share", "d"},
                                {"share/applications", "d"},
                                {"share/applications/com.vandrel.app.desktop", "f:[Desktop Entry]\nName=Vandrel\n"},
                                {"share/icons", "d"},
                                {"share/icons/atalho", "l:../applications/com.vandrel.app.desktop"},
                            }));
  struct stat info {};
  ASSERT_EQ(::stat((pasta_ / "bin" / "vandrel").c_str(), &info), 0);
  // 04755 in the archive must arrive as 0755.
  EXPECT_EQ(info.st_mode & 07777, 0755u);  // no set-id bit from outside
  // Beside it: only what was there.
  EXPECT_EQ(arvore(raiz_).count("vizinho"), 1u);
  size_t vizinhos = 0;
  // Counts entries of raiz_ other than the install folder; only "vizinho" may be there, so neither
  // the temporary folder nor the old tree remain.
  for (const auto& item : fs::directory_iterator(raiz_)) vizinhos += item.path() != pasta_;
  EXPECT_EQ(vizinhos, 1u);
}

TEST_F(Instalacao, RecusasDeixamAPastaComoEstava) {
  // Appends extra entries to the valid baseline, so each refusal is caused by the extra entries
  // alone.
  auto com = [](std::vector<Entrada> extra) {
    auto e = kNova;
    e.insert(e.end(), extra.begin(), extra.end());
    return e;
  };
  struct Caso {
    const char* nome;
    std::vector<uint8_t> pacote;
    std::string erro;
  };
  // In "link por link", share/l2 goes through l to the root and then up once more, leading out. In
  // "pelo link que vem depois", a is judged through b, which appears later in the archive. In
  // "escrever por um link", aqui/x would be written through the link aqui, which the disk writer
  // refuses.
  const std::vector<Caso> casos = {
      {"..", tar_gz(com({{"./bin/../../fora", 'f', "x"}})), "outside the install folder"},
      {"caminho absoluto", tar_gz(com({{"/tmp/fora", 'f', "x"}})), "outside the install folder"},
      {"link para fora", tar_gz(com({{"lib/fora", 'l', "../../fora"}})), "link pointing outside"},
      {"link absoluto", tar_gz(com({{"lib/etc", 'l', "/etc"}})), "link pointing outside"},
      // Each target stays inside as text; followed through the other link, it leads out.
      {"link por link", tar_gz(com({{"share/l", 'l', ".."}, {"share/l2", 'l', "l/.."}})),
       "\"share/l2\" is a link pointing outside"},
      {"cadeia de links", tar_gz(com({{"d0/d1/d2/d3/d4/d5/d6/d7/d8/d9/l1", 'l', "../../../../../../../../../.."},
                                      {"d0/d1/d2/d3/d4/d5/d6/d7/d8/d9/l2", 'l',
                                       "l1/../../../../../../../../../../etc/passwd"}})),
       "l2\" is a link pointing outside"},
      {"pelo link que vem depois", tar_gz(com({{"a", 'l', "b/.."}, {"b", 'l', ".."}})), "link pointing outside"},
      {"laço de links", tar_gz(com({{"x", 'l', "y/z"}, {"y", 'l', "x"}})), "loop of links"},
      {"escrever por um link", tar_gz(com({{"aqui", 'l', "."}, {"aqui/x", 'f', "y"}})), "could not be written"},
      {"link físico", tar_gz(com({{"bin/outro", 'h', "bin/vandrel"}})), "hard link"},
      {"dispositivo", tar_gz(com({{"bin/tty", 'c', ""}})), "neither a file"},
      {"sem executável", tar_gz({{"share/x", 'f', "y"}}), "no executable bin/vandrel"},
      {"executável sem permissão", tar_gz({{"bin/vandrel", 'f', "novo", 0644}}), "no executable"},
      {"não é tar", std::vector<uint8_t>{'o', 'l', 'a'}, "not a valid gzip'd tar"},
      {"tar cortado no meio de um arquivo", [] {
         // Bytes that do not compress, so that the cut falls inside them.
         std::string ruido(256 * 1024, '\0');
         // Fills 256 KiB with the top byte of a linear congruential step. gzip cannot shrink these
         // bytes, so halving the archive cuts inside the file's data.
         uint32_t x = 1;
         for (auto& c : ruido) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
         auto t = tar_gz({{"bin/vandrel", 'f', ruido, 0755}});
         // The cut leaves a gzip stream that ends mid-entry and fails when read.
         t.resize(t.size() / 2);
         return t;
       }(), "not a valid gzip'd tar"},
  };
  // Snapshot of the whole root, sibling included; each refusal must leave it identical, so the
  // temporary folder must be gone too.
  const auto antes = arvore(raiz_);
  for (const auto& c : casos) {
    auto r = instalar_atualizacao(c.pacote, destino_);
    ASSERT_FALSE(r) << c.nome;
    EXPECT_NE(r.erro().find(c.erro), std::string::npos) << c.nome << ": " << r.erro();
    EXPECT_EQ(arvore(raiz_), antes) << c.nome;
  }
  // The ".." case would have landed exactly at raiz_/fora, so its absence shows nothing was
  // written outside.
  EXPECT_FALSE(fs::exists(raiz_ / "fora"));
  // A refusal of the preparing step leaves it as it was too.
  PassosDaInstalacao passos;
  // preparar fails after unpacking has finished, which shows the cleanup also covers that stage.
  passos.preparar = [](const fs::path&, const PastaDeInstalacao&) -> Resultado<void> { return falha("sem lançador"); };
  auto r = instalar_atualizacao(tar_gz(kNova), destino_, passos);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.erro(), "sem lançador");
  EXPECT_EQ(arvore(raiz_), antes);
}

TEST_F(Instalacao, LinksPorLinksQueFicamDentroSaoAdmitidos) {
  // In each pair the second link passes through the first and still ends inside. share/l2 reaches
  // the root through l and then bin/vandrel. x goes through a non-link "nada" and back out by
  // "..", resolved as text, and y reaches lib through x.
  const std::vector<std::vector<Entrada>> casos = {
      {{"share/l", 'l', ".."}, {"share/l2", 'l', "l/bin/vandrel"}},
      {{"lib/a", 'l', "../share/icons"}, {"lib/b", 'l', "a/../applications/"}},
      {{"d", 'l', "share/applications"}, {"e", 'l', "d/../../bin"}},
      {{"x", 'l', "nada/../lib"}, {"y", 'l', "x/."}},
  };
  for (const auto& extra : casos) {
    auto e = kNova;
    e.insert(e.end(), extra.begin(), extra.end());
    auto r = instalar_atualizacao(tar_gz(e), destino_);
    ASSERT_TRUE(r) << extra.back().caminho << ": " << r.erro();
    // The link target is stored as written in the archive, not rewritten.
    EXPECT_EQ(fs::read_symlink(pasta_ / extra.back().caminho), fs::path(extra.back().conteudo));
    // weakly_canonical follows the installed links on disk, and the result must start with the
    // install path.
    EXPECT_EQ(fs::weakly_canonical(pasta_ / extra.back().caminho).string().rfind(pasta_.string(), 0), 0u);
  }
}

TEST_F(Instalacao, SobrasDeUmaTentativaMortaSaemNaProxima) {
  // A folder with the sibling prefix, as a killed attempt would leave it, must be removed by the
  // next install.
  fs::create_directories(raiz_ / ".vandrel.atualizacao-abc123" / "bin");
  ASSERT_TRUE(instalar_atualizacao(tar_gz(kNova), destino_));
  EXPECT_FALSE(fs::exists(raiz_ / ".vandrel.atualizacao-abc123"));
}

TEST_F(Instalacao, PastaDeInstalacaoEhOPrefixoDoExecutavel) {
  auto p = pasta_de_instalacao(pasta_ / "bin" / "vandrel", "com.vandrel.app");
  ASSERT_TRUE(p) << p.erro();
  EXPECT_EQ(p.valor().pasta, pasta_);
  EXPECT_EQ(p.valor().executavel_relativo, fs::path("bin/vandrel"));
  // A build tree, a prefix without the launcher entry, a relative path.
  for (const fs::path& ruim : {raiz_ / "build" / "host" / "vandrel", fs::path("/bin/vandrel"),
                               fs::path("bin/vandrel")}) {
    // The build path's parent is not bin, "/bin/vandrel" has the root as its prefix, and
    // "bin/vandrel" is relative.
    EXPECT_FALSE(pasta_de_instalacao(ruim, "com.vandrel.app")) << ruim;
  }
  // Same prefix, but a different identifier finds no launcher entry.
  EXPECT_FALSE(pasta_de_instalacao(pasta_ / "bin" / "vandrel", "outro.app"));
  EXPECT_TRUE(pasta_substituivel(pasta_));
}

}  // namespace
}  // namespace shell
