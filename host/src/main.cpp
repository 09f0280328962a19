// The host's entry point.
#include <string>
#include <vector>

#include "config/configuracao.h"
#include "config/contexto.h"
#include "media/aviso_de_tela.h"
#include "music/musica.h"
#include "shell/backend.h"
#include "shell/captura.h"
#include "shell/janelas_do_desktop.h"
#include "src/inicio.h"
#include "src/panico.h"

int main(int argc, char** argv) {
  vandrel::instalar_gancho_de_panico();
  // Before any thread or web process: the host's own sound is tagged so the
  // screen-sound capture leaves it out.
  shell::marcar_arvore_do_processo();
  // argv[0] is kept, so the autostart check runs over the program name too.
  std::vector<std::string> argumentos(argv, argv + argc);

  auto contexto = vandrel::config::contexto_gerado();
  vandrel::PecasDoInicio pecas{shell::nova_identidade_de_avisos(), vandrel::config::icone_do_aviso_png(),
                               vandrel::config::pausa_de_teste(vandrel::config::definicoes_de_build())};
  auto montagem = vandrel::montar_aplicacao(std::move(contexto.aplicacao), std::move(pecas));
  // Wraps the host's state hook so that the shell also places system sound capture, the desktop
  // window scan and the embed origin, after the host's own state.
  montagem.ao_gerenciar_estado = [gerenciar = std::move(montagem.ao_gerenciar_estado)](shell::EstadoGerenciado& e) {
    if (gerenciar) gerenciar(e);
    e.gerenciar<shell::CapturaDoSistema>(shell::CapturaDoSistema{shell::iniciar_captura_pipewire});
    e.gerenciar<vandrel::VarreduraDeJanelas>(vandrel::VarreduraDeJanelas{shell::abrir_janelas_x11});
    e.gerenciar<vandrel::OrigemDoEmbed>(std::string(vandrel::config::definicoes_de_build().origem_do_embed));
  };

  auto resultado = shell::executar(std::move(montagem), std::move(argumentos));
  // Any shell failure goes to the panic path; otherwise the run's value is the exit code, for
  // example 0 after `sair_do_app`.
  if (!resultado) vandrel::entrar_em_panico("erro ao rodar a aplicação Vandrel: " + resultado.erro());
  return resultado.valor();
}
