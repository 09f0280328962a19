/*
 * Assembles the context once: configuration from the embedded table and build settings, then the
 * permission catalogue, then the main window's grants resolved from that catalogue.
 */
#include "config/contexto.h"

#include "config/configuracao.h"
#include "config/recursos.h"

namespace vandrel::config {

ContextoGerado contexto_gerado() {
  ContextoGerado c;
  c.aplicacao = contexto_da_aplicacao(tabela_de_recursos(), definicoes_de_build());
  c.catalogo = std::make_shared<const ModulePermissionTable>(construir_catalogo());
  c.capacidade = std::make_shared<const ResolvedCapability>(capacidade_da_janela_principal(*c.catalogo));
  // Each lambda holds its own shared pointer, so the grants stay alive as long as any copy of the
  // callback does.
  c.aplicacao.verificar = [capacidade = c.capacidade](const shell::PedidoDeVerificacao& pedido) {
    return verificar_chamada(*capacidade, pedido);
  };
  c.aplicacao.url_admitida = [capacidade = c.capacidade](std::string_view url, bool com_programa) {
    return url_admitida(*capacidade, url, com_programa);
  };
  return c;
}

}  // namespace vandrel::config
