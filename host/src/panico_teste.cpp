/*
 * Checks the panic entry text and that the hook appends to the log file and also writes to
 * standard error. It also checks that entrar_em_panico, uncaught exceptions and fatal signals end
 * the process through the hook. The death tests run the fatal call in a child process.
 */
#include "src/panico.h"
#include "src/pasta_de_teste.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <csignal>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace vandrel {
namespace {

using namespace std::chrono;

TEST(EntradaDePanico, RelogioAntesDe1970) {
  const auto antes = system_clock::time_point(seconds(-5));
  // A time before the epoch gives hora desconhecida, and a missing message leaves only the final
  // line break.
  EXPECT_EQ(entrada_de_panico({"a.cpp", 1, 2, std::nullopt}, antes), "[hora desconhecida] PANIC: panicked at a.cpp:1:2:\n");
}

TEST(EntradaDePanico, NoventaSegundosDepoisComMensagem) {
  // 90.999 seconds is truncated to 90 in the time text.
  const auto t = system_clock::time_point(seconds(90) + milliseconds(999));
  EXPECT_EQ(entrada_de_panico({"host/src/x.cpp", 12, 7, "falhou aqui"}, t),
            "[90s desde 1970] PANIC: panicked at host/src/x.cpp:12:7:\nfalhou aqui\n");
}

TEST(GanchoDePanico, AcrescentaAoLogEEscreveNoErroPadrao) {
  // A folder per process id, emptied before and after the test.
  const auto raiz = std::filesystem::temp_directory_path() / ("vandrel-panico-" + std::to_string(::getpid()));
  std::filesystem::remove_all(raiz);
  ::setenv("LOCALAPPDATA", raiz.c_str(), 1);
  ::testing::internal::CaptureStderr();
  gancho_de_panico({"f.cpp", 3, 4, "um"});
  gancho_de_panico({"f.cpp", 5, 6, "dois"});
  const std::string erro = ::testing::internal::GetCapturedStderr();
  ::unsetenv("LOCALAPPDATA");
  // The log sits under the LOCALAPPDATA root as Vandrel/vandrel-panic.log.
  std::ifstream f(raiz / "Vandrel" / "vandrel-panic.log");
  const std::string log{std::istreambuf_iterator<char>(f), {}};
  std::filesystem::remove_all(raiz);
  // The first entry must run straight into the second, which shows the log is appended to.
  EXPECT_NE(log.find("] PANIC: panicked at f.cpp:3:4:\num\n["), std::string::npos) << log;
  EXPECT_NE(log.find("] PANIC: panicked at f.cpp:5:6:\ndois\n"), std::string::npos) << log;
  EXPECT_EQ(erro.find("\n\n"), erro.find("um\n") + 2) << erro;  // one more line break on stderr
}

TEST(GanchoDePanico, SemLocalAppDataSoNoErroPadrao) {
  // With no folder variables set, the hook writes only to standard error, so the death tests leave
  // no log behind.
  sem_pasta_do_app();
  ::testing::internal::CaptureStderr();
  gancho_de_panico({"g.cpp", 1, 1, std::nullopt});
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("PANIC: panicked at g.cpp:1:1:\n\n"), std::string::npos);
}

TEST(EntrarEmPanico, RegistraOLugarDoChamadorETermina) {
  sem_pasta_do_app();
  // The location is the caller's line, not the header's.
  EXPECT_DEATH(entrar_em_panico("verificação falhou"), "panicked at .*panico_teste\\.cpp:[0-9]+:[0-9]+:");
  EXPECT_DEATH(entrar_em_panico("verificação falhou"), "verificação falhou");
}

}  // namespace
}  // namespace vandrel

namespace vandrel {
namespace {

TEST(GanchoInstalado, ExcecaoNaoTratadaESinalFatalPassamPeloGancho) {
  sem_pasta_do_app();
  // Installing the hook inside the death statement keeps it confined to the child process.
  EXPECT_DEATH(
      {
        instalar_gancho_de_panico();
        // Escapes its thread: std::terminate, as on any thread of the host.
        std::thread([] { throw std::runtime_error("sem tratamento"); }).join();
      },
      "PANIC: panicked at .*uncaught exception: sem tratamento");
  EXPECT_DEATH(
      {
        instalar_gancho_de_panico();
        std::raise(SIGSEGV);
      },
      "PANIC: panicked at .*fatal signal SIGSEGV");
}

}  // namespace
}  // namespace vandrel
