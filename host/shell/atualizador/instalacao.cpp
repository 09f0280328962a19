/*
 * Installs an update by unpacking it beside the install folder and swapping it in.
 * instalar_atualizacao first clears leftovers of earlier attempts and makes a private sibling
 * folder with mkdtemp. It then fills that folder through desempacotar, checks the executable, runs
 * the optional preparar step, copies the old folder's mode, syncs, exchanges the two folders with
 * renameat2 and deletes what is now the old tree. desempacotar streams entries from libarchive to
 * disk and refuses escaping paths, hard links and special files. It collects symbolic links in a
 * map that links_dentro resolves once the whole tree is known.
 */
#include "shell/atualizador/instalacao.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <system_error>
#include <vector>

namespace shell {

namespace fs = std::filesystem;

namespace {

// Update folders beside the install folder: ".<name>.atualizacao-XXXXXX".
std::string prefixo_do_lado(const fs::path& pasta) { return "." + pasta.filename().string() + ".atualizacao-"; }

// Runs before mkdtemp so that folders left by an interrupted attempt, which share the prefix, do
// not pile up. Errors only fill `e`: an unreadable parent simply removes nothing.
void remover_sobras(const fs::path& pasta) {
  std::error_code e;
  const std::string prefixo = prefixo_do_lado(pasta);
  for (const auto& item : fs::directory_iterator(pasta.parent_path(), e)) {
    if (item.path().filename().string().starts_with(prefixo)) fs::remove_all(item.path(), e);
  }
}

// The entry's path relative to the tree, without "./" and empty parts;
// nothing when it is absolute or climbs with "..". The tree's own entry
// ("." or "./") is the empty path.
std::optional<std::vector<std::string>> partes_do_caminho(std::string_view caminho) {
  if (caminho.starts_with('/')) return std::nullopt;
  std::vector<std::string> partes;
  size_t inicio = 0;
  // The `<=` also visits the part after the last '/', even an empty one. For "./bin/" the parts
  // are ".", "bin" and "", giving {"bin"}.
  while (inicio <= caminho.size()) {
    size_t fim = caminho.find('/', inicio);
    if (fim == std::string_view::npos) fim = caminho.size();
    std::string_view parte = caminho.substr(inicio, fim - inicio);
    // Any ".." is refused, even one that would stay inside such as "bin/../x", so later code never
    // has to normalise.
    if (parte == "..") return std::nullopt;
    if (!parte.empty() && parte != ".") partes.emplace_back(parte);
    inicio = fim + 1;
  }
  return partes;
}

// The tree's links by their path in it ("a/b"), with their targets.
using Links = std::map<std::string, std::string, std::less<>>;
// As many links as the kernel follows in one lookup.
constexpr int kSaltosMaximos = 40;

std::string juntar(const std::vector<std::string>& partes) {
  std::string t;
  // Builds the map key, e.g. {"share","l"} becomes "share/l".
  for (const auto& p : partes) t += (t.empty() ? "" : "/") + p;
  return t;
}

enum class Destino { Dentro, Fora, Laco };

// Walks `alvo` from the folder `onde` as the kernel would, following every
// link of the tree it meets; `onde` ends where it leads.
Destino resolver(std::vector<std::string>& onde, std::string_view alvo, const Links& links, int& saltos) {
  // An empty or absolute target is not walked inside the tree, so it counts as leading out.
  if (alvo.empty() || alvo.starts_with('/')) return Destino::Fora;
  size_t inicio = 0;
  while (inicio <= alvo.size()) {
    size_t fim = alvo.find('/', inicio);
    if (fim == std::string_view::npos) fim = alvo.size();
    std::string_view parte = alvo.substr(inicio, fim - inicio);
    inicio = fim + 1;
    if (parte.empty() || parte == ".") continue;
    // ".." from the tree's root has nowhere inside to go. A link in "share" with target "../.."
    // pops to the root and then returns Fora.
    if (parte == "..") {
      if (onde.empty()) return Destino::Fora;
      onde.pop_back();
      continue;
    }
    onde.emplace_back(parte);
    // Every prefix reached is looked up, so a link in the middle of the path is followed, not only
    // the last component.
    auto link = links.find(juntar(onde));
    if (link == links.end()) continue;
    // saltos is shared across the whole recursion, so the cap counts every link followed from one
    // starting link. With "x" pointing to "y/z" and "y" pointing to "x", the walk bounces until it
    // passes 40 and returns Laco.
    if (++saltos > kSaltosMaximos) return Destino::Laco;
    // The link's name is dropped so that its target is walked from the folder holding the link.
    // The rest of `alvo` then continues from wherever that target led.
    onde.pop_back();
    if (auto d = resolver(onde, link->second, links, saltos); d != Destino::Dentro) return d;
  }
  return Destino::Dentro;
}

// Every link of the unpacked tree, followed through the others, stays in it.
Resultado<void> links_dentro(const Links& links) {
  for (const auto& [caminho, alvo] : links) {
    // Keys were built by juntar from non-empty part lists without "..", so parsing them again
    // succeeds with at least one part, and pop_back leaves the link's folder.
    auto partes = *partes_do_caminho(caminho);
    partes.pop_back();  // the link's folder
    int saltos = 0;
    switch (resolver(partes, alvo, links, saltos)) {
      case Destino::Dentro: break;
      case Destino::Fora: return falha("the update's entry \"" + caminho + "\" is a link pointing outside the install folder");
      case Destino::Laco: return falha("the update's entry \"" + caminho + "\" is a link that never resolves (a loop of links)");
    }
  }
  return {};
}

// Owning wrappers, so every early return frees the libarchive handles.
struct Leitor {
  archive* a = archive_read_new();
  ~Leitor() { archive_read_free(a); }
};
struct Escritor {
  archive* a = archive_write_disk_new();
  ~Escritor() { archive_write_free(a); }
};

std::string erro_de(archive* a) {
  const char* t = archive_error_string(a);
  return t ? t : "unknown error";
}

}  // namespace

Resultado<PastaDeInstalacao> pasta_de_instalacao(const fs::path& executavel, std::string_view identificador) {
  const fs::path bin = executavel.parent_path();
  const std::string nao = "this copy of the program (" + executavel.string() + ") is not an installed one: ";
  // A relative path, or a parent folder not named bin, is refused. For example "/opt/x/bin/app"
  // gives the prefix "/opt/x".
  if (!executavel.is_absolute() || bin.filename() != "bin") return falha(nao + "it does not sit in a folder bin");
  const fs::path pasta = bin.parent_path();
  // "/bin/app" would make "/" the prefix, which is refused.
  if (pasta == pasta.root_path()) return falha(nao + "its prefix is the root folder");
  std::error_code e;
  if (!fs::is_regular_file(pasta / "share" / "applications" / (std::string(identificador) + ".desktop"), e)) {
    return falha(nao + "its prefix has no launcher entry");
  }
  return PastaDeInstalacao{pasta, fs::path("bin") / executavel.filename()};
}

Resultado<void> pasta_substituivel(const fs::path& pasta) {
  for (const fs::path& p : {pasta, pasta.parent_path()}) {
    // Both the folder and its parent need write and search access, because the exchange rewrites
    // entries of the parent and moves the folder itself.
    if (::access(p.c_str(), W_OK | X_OK) != 0) {
      return falha("the install folder " + pasta.string() + " cannot be replaced by this user (" + p.string() +
                   ": " + std::strerror(errno) + "); updates of a system-wide install come from its package manager");
    }
  }
  return {};
}

Resultado<void> desempacotar(std::span<const uint8_t> tar_gz, const fs::path& pasta) {
  const std::string ruim = "the update is not a valid gzip'd tar: ";
  // Writing never goes through a link: the folder's own path has none.
  std::error_code e;
  // canonical fails if the folder is missing, and this is reported before any archive work starts.
  const fs::path destino = fs::canonical(pasta, e);
  if (e) return falha("cannot unpack into " + pasta.string() + ": " + e.message());
  Leitor leitor;
  archive_read_support_filter_gzip(leitor.a);
  archive_read_support_format_tar(leitor.a);
  if (archive_read_open_memory(leitor.a, tar_gz.data(), tar_gz.size()) != ARCHIVE_OK) {
    return falha(ruim + erro_de(leitor.a));
  }
  Escritor escritor;
  // Defence in depth behind the checks below: never write through a link,
  // never accept "..".
  archive_write_disk_set_options(escritor.a, ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                 ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  uint64_t total = 0;
  uint64_t entradas = 0;
  Links links;
  archive_entry* entrada = nullptr;
  while (true) {
    const int r = archive_read_next_header(leitor.a, &entrada);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return falha(ruim + erro_de(leitor.a));
    // Every header counts, including folders and links, so the bound is on entries rather than on
    // files.
    if (++entradas > kEntradasMaximas) return falha("the update holds more than " + std::to_string(kEntradasMaximas) + " entries");
    const char* nome_c = archive_entry_pathname(entrada);
    // A null pathname becomes "", which parses as the tree itself and must then be a folder.
    const std::string nome = nome_c ? nome_c : "";
    const std::string recusa = "the update's entry \"" + nome + "\" ";
    auto partes = partes_do_caminho(nome);
    if (!partes) return falha(recusa + "would land outside the install folder");
    // Checked before the type, because a hard-link entry carries the regular-file type and would
    // otherwise pass as a file.
    if (archive_entry_hardlink(entrada) != nullptr) return falha(recusa + "is a hard link");
    const auto tipo = archive_entry_filetype(entrada);
    if (tipo == AE_IFLNK) {
      const char* alvo = archive_entry_symlink(entrada);
      // A link named "./" (the tree itself) or a link without a target is refused here.
      if (partes->empty() || !alvo) return falha(recusa + "is a link pointing outside the install folder");
      // Checked once the whole tree is known: a link may lead through
      // links that come after it.
      links[juntar(*partes)] = alvo;
    } else if (tipo != AE_IFREG && tipo != AE_IFDIR) {
      return falha(recusa + "is neither a file, a folder nor a link");
    }
    // The root entry is never written: the folder already exists, and its mode is later copied
    // from the old install.
    if (partes->empty()) {
      if (tipo != AE_IFDIR) return falha(recusa + "is not a folder");
      continue;  // the tree itself
    }
    // A later file or folder at a link's path replaces that link on disk, so the link is dropped
    // from the check. A later link at the same path simply overwrites the map entry.
    if (tipo != AE_IFLNK) links.erase(juntar(*partes));  // replaced on disk
    if (tipo == AE_IFREG) {
      const int64_t tamanho = archive_entry_size(entrada);
      // The running total uses each header's announced size and is checked before any data is
      // written. The bound is 2 GiB, printed as 2048 MiB through the >>20.
      if (tamanho < 0 || (total += static_cast<uint64_t>(tamanho)) > kTamanhoMaximoDesempacotado) {
        return falha("the update unpacks to more than " + std::to_string(kTamanhoMaximoDesempacotado >> 20) + " MiB");
      }
    }
    // The writer receives an absolute path built only from the checked parts, never the archive's
    // own spelling with "./" or empty parts.
    fs::path caminho = destino;
    for (const auto& p : *partes) caminho /= p;
    archive_entry_set_pathname(entrada, caminho.c_str());
    // No set-id bits from outside.
    archive_entry_set_perm(entrada, archive_entry_perm(entrada) & 0777);
    if (archive_write_header(escritor.a, entrada) != ARCHIVE_OK) {
      return falha(recusa + "could not be written: " + erro_de(escritor.a));
    }
    if (tipo == AE_IFREG) {
      const void* bloco = nullptr;
      size_t tamanho = 0;
      la_int64_t deslocamento = 0;
      while (true) {
        const int rb = archive_read_data_block(leitor.a, &bloco, &tamanho, &deslocamento);
        if (rb == ARCHIVE_EOF) break;
        // An archive cut inside a file's data surfaces here as a read error and is reported as an
        // invalid tar.
        if (rb != ARCHIVE_OK) return falha(ruim + erro_de(leitor.a));
        if (archive_write_data_block(escritor.a, bloco, tamanho, deslocamento) != ARCHIVE_OK) {
          return falha(recusa + "could not be written: " + erro_de(escritor.a));
        }
      }
    }
    if (archive_write_finish_entry(escritor.a) != ARCHIVE_OK) {
      return falha(recusa + "could not be written: " + erro_de(escritor.a));
    }
  }
  if (archive_write_close(escritor.a) != ARCHIVE_OK) return falha("the update could not be unpacked: " + erro_de(escritor.a));
  // A link found leading out here is already on disk; instalar_atualizacao removes the whole new
  // folder when this fails.
  return links_dentro(links);
}

Resultado<void> instalar_atualizacao(std::span<const uint8_t> tar_gz, const PastaDeInstalacao& destino,
                                     const PassosDaInstalacao& passos) {
  const fs::path& pasta = destino.pasta;
  remover_sobras(pasta);
  // mkdtemp replaces the trailing XXXXXX. The new folder therefore sits in the same parent, on the
  // same filesystem the exchange needs, and carries the prefix remover_sobras looks for.
  std::string modelo = (pasta.parent_path() / (prefixo_do_lado(pasta) + "XXXXXX")).string();
  if (::mkdtemp(modelo.data()) == nullptr) {
    return falha("cannot make a folder beside " + pasta.string() + ": " + std::strerror(errno));
  }
  const fs::path nova = modelo;
  std::error_code e;
  // Every failure after mkdtemp goes through this lambda, which deletes the new folder before
  // returning the error.
  auto desistir = [&](const std::string& texto) -> Resultado<void> {
    fs::remove_all(nova, e);
    return falha(texto);
  };

  if (auto r = desempacotar(tar_gz, nova); !r) return desistir(r.erro());
  const fs::path executavel = nova / destino.executavel_relativo;
  struct stat info {};
  // The check requires a regular file with the owner's execute bit set; a mode of 0644 is refused.
  if (::stat(executavel.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || (info.st_mode & S_IXUSR) == 0) {
    return desistir("the update holds no executable " + destino.executavel_relativo.string());
  }
  if (passos.preparar) {
    if (auto r = passos.preparar(nova, destino); !r) return desistir(r.erro());
  }
  // The new tree takes the old one's access bits (mkdtemp made it private).
  struct stat antiga {};
  // If the old folder cannot be stat'ed, the new one keeps mkdtemp's private mode.
  if (::stat(pasta.c_str(), &antiga) == 0) ::chmod(nova.c_str(), antiga.st_mode & 07777);
  // On disk before the swap makes it the install.
  if (int fd = ::open(nova.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
    ::syncfs(fd);
    ::close(fd);
  }

  if (passos.ao_trocar) passos.ao_trocar("antes");
  // RENAME_EXCHANGE swaps both names in one step and needs both to exist. If it fails, the old
  // tree is untouched and the new folder is removed.
  if (::renameat2(AT_FDCWD, nova.c_str(), AT_FDCWD, pasta.c_str(), RENAME_EXCHANGE) != 0) {
    return desistir("cannot swap the new tree into " + pasta.string() + ": " + std::strerror(errno));
  }
  if (passos.ao_trocar) passos.ao_trocar("depois");
  // `nova` now holds the old tree.
  fs::remove_all(nova, e);
  return {};
}

}  // namespace shell
