#include "src/panico.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fcntl.h>
#include <unistd.h>

#include "src/arquivos.h"

namespace vandrel {

namespace {

std::atomic<bool> relatado{false};

void escrever_tudo(int fd, const std::string& texto) {
  const char* p = texto.data();
  size_t resta = texto.size();
  while (resta > 0) {
    ssize_t n = ::write(fd, p, resta);
    if (n <= 0) return;
    p += n;
    resta -= static_cast<size_t>(n);
  }
}

[[noreturn]] void ao_terminar() {
  ErroFatal erro{"?", 0, 0, std::nullopt};
  if (auto atual = std::current_exception()) {
    try {
      std::rethrow_exception(atual);
    } catch (const std::exception& e) {
      erro.mensagem = std::string("uncaught exception: ") + e.what();
    } catch (...) {
      erro.mensagem = "uncaught exception of unknown type";
    }
  } else {
    erro.mensagem = "std::terminate called";
  }
  if (!relatado.exchange(true)) gancho_de_panico(erro);
  std::signal(SIGABRT, SIG_DFL);
  std::abort();
}

const char* nome_do_sinal(int sinal) {
  switch (sinal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
  }
}

void ao_sinal_fatal(int sinal) {
  // Best effort: the process is going down anyway.
  if (!relatado.exchange(true)) {
    gancho_de_panico({"?", 0, 0, std::string("fatal signal ") + nome_do_sinal(sinal)});
  }
  std::signal(sinal, SIG_DFL);
  std::raise(sinal);
}

}  // namespace

std::string texto_da_hora(std::chrono::system_clock::time_point agora) {
  auto desde = agora.time_since_epoch();
  if (desde < std::chrono::system_clock::duration::zero()) return "hora desconhecida";
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(desde).count()) + "s desde 1970";
}

std::string entrada_de_panico(const ErroFatal& erro, std::chrono::system_clock::time_point agora) {
  std::string descricao = "panicked at " + erro.arquivo + ":" + std::to_string(erro.linha) + ":" +
                          std::to_string(erro.coluna) + ":";
  if (erro.mensagem) descricao += "\n" + *erro.mensagem;
  return "[" + texto_da_hora(agora) + "] PANIC: " + descricao + "\n";
}

void gancho_de_panico(const ErroFatal& erro) {
  const std::string entrada = entrada_de_panico(erro, std::chrono::system_clock::now());
  if (auto pasta = pasta_do_app()) {
    std::error_code ignorado;
    std::filesystem::create_directories(*pasta, ignorado);
    const auto caminho = (*pasta / kLogDePanico).string();
    int fd = ::open(caminho.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      escrever_tudo(fd, entrada);
      ::close(fd);
    }
  }
  escrever_tudo(STDERR_FILENO, entrada + "\n");
}

void instalar_gancho_de_panico() {
  std::set_terminate(ao_terminar);
  for (int sinal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) std::signal(sinal, ao_sinal_fatal);
}

#if defined(__cpp_lib_source_location)
void entrar_em_panico(std::string mensagem, std::source_location onde) {
  const char* arquivo = onde.file_name();
  const auto linha = static_cast<unsigned>(onde.line());
  const auto coluna = static_cast<unsigned>(onde.column());
#else
void entrar_em_panico(std::string mensagem, const char* arquivo, unsigned linha, unsigned coluna) {
#endif
  if (!relatado.exchange(true)) gancho_de_panico({arquivo, linha, coluna, std::move(mensagem)});
  std::signal(SIGABRT, SIG_DFL);
  std::abort();
}

}  // namespace vandrel
