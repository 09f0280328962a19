// Entry of the page.
import { soltarAbertura } from "./abertura";
import { montarBarraDeTitulo } from "./barra_de_titulo";
import { dentroDoApp } from "./dentro_do_app";
import { Logger } from "./logger";

const noApp = dentroDoApp();
document.documentElement.dataset.app = noApp ? "sim" : "nao";

if (noApp) {
  const barra = document.getElementById("barra-de-titulo");
  if (barra) void montarBarraDeTitulo(barra).atualizar();
}

soltarAbertura(document.getElementById("abertura"), performance.now());

Logger.info(noApp ? "[janela] página iniciada no Vandrel" : "[janela] página iniciada no navegador", navigator.userAgent);
