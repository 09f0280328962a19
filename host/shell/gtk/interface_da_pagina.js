// The page interface: injected at document start into pages of the local
// content origin only. Its exact text is hashed into the page's policy.
(function () {
  "use strict";
  if (window.__VANDREL__) return;
  var manipulador = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vandrel;
  if (!manipulador) return;
  var postar = manipulador.postMessage.bind(manipulador);
  var doConsumo = window.webkit.messageHandlers.vandrel_consumo;
  var relatar = doConsumo ? doConsumo.postMessage.bind(doConsumo) : null;

  // Taken now, before the page's own scripts run.
  var buscar = window.fetch.bind(window);
  var endereco = location.href;

  // Channels named by the arguments being written, so their streams are
  // open before the host is asked to send on them.
  var nomeados = null;

  function invoke(cmd, args) {
    var corpo;
    var canaisDaChamada = (nomeados = []);
    try {
      corpo = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    } finally {
      nomeados = null;
    }
    var antes = canaisDaChamada.length ? Promise.all(canaisDaChamada.map(abrirFluxo)) : null;
    var enviar = function () {
      return postar(corpo).then(function (texto) {
        var resposta = JSON.parse(texto);
        if (resposta.ok) return resposta.valor;
        throw resposta.valor;
      });
    };
    return antes ? antes.then(enviar) : enviar();
  }

  var proximoCanal = 1;
  var fluxos = new Map();
  var PREAMBULO = [0x56, 0x43, 0x4e, 0x31];
  var MAXIMO = 16 * 1024 * 1024;
  // The host counts what the page has not consumed and ends a channel past
  // its limit: it hears how far the page got once per this many bytes.
  var RELATO = 256 * 1024;

  function Canal() {
    Object.defineProperty(this, "id", { value: proximoCanal++, enumerable: true });
    this.onmessage = null;
    this.onclose = null;
  }
  Canal.prototype.toJSON = function () {
    if (nomeados) nomeados.push(this);
    return "__CANAL__:" + this.id;
  };

  // The stream's decoder: the preamble, then frames of a 32-bit
  // little-endian length and that many bytes, split anyhow across chunks.
  // Each whole frame goes to `entregar` as an ArrayBuffer of its own; false
  // once the bytes are not a channel stream (the rest is then refused).
  function novoDecodificador(entregar) {
    var preambulo = 0;
    var cabecalho = new Uint8Array(4);
    var noCabecalho = 0;
    var mensagem = null;
    var preenchido = 0;
    var falhou = false;
    return function (pedaco) {
      if (falhou) return false;
      var i = 0;
      while (i < pedaco.length) {
        if (preambulo < 4) {
          if (pedaco[i++] !== PREAMBULO[preambulo++]) return !(falhou = true);
        } else if (mensagem === null) {
          cabecalho[noCabecalho++] = pedaco[i++];
          if (noCabecalho < 4) continue;
          noCabecalho = 0;
          var tamanho = (cabecalho[0] | (cabecalho[1] << 8) | (cabecalho[2] << 16)) + cabecalho[3] * 16777216;
          if (tamanho > MAXIMO) return !(falhou = true);
          mensagem = new Uint8Array(tamanho);
          preenchido = 0;
        } else {
          var n = Math.min(mensagem.length - preenchido, pedaco.length - i);
          mensagem.set(pedaco.subarray(i, i + n), preenchido);
          preenchido += n;
          i += n;
        }
        if (mensagem !== null && preenchido === mensagem.length) {
          var pronta = mensagem.buffer;
          mensagem = null;
          entregar(pronta);
        }
      }
      return true;
    };
  }

  // One streaming response per channel, opened when the channel is first
  // named and again once its stream has ended.
  function abrirFluxo(canal) {
    var aberto = fluxos.get(canal);
    if (aberto) return aberto;
    var fim = function () {
      if (fluxos.get(canal) === aberto) fluxos.delete(canal);
    };
    aberto = buscar(new URL("/__canal__/" + canal.id, endereco).href, { cache: "no-store" }).then(function (r) {
      if (!r.ok || !r.body) throw "the page channel could not be opened (" + r.status + ")";
      var leitor = r.body.getReader();
      var nome = r.headers.get("Vandrel-Fluxo");
      var consumido = 0;
      var relatado = 0;
      var decodificar = novoDecodificador(function (m) {
        consumido += 4 + m.byteLength;
        if (typeof canal.onmessage !== "function") return;
        try { canal.onmessage(m); } catch (e) { console.error(e); }
      });
      var terminou = false;
      var fechar = function () {
        fim();
        if (terminou) return;
        terminou = true;
        if (typeof canal.onclose !== "function") return;
        try { canal.onclose(); } catch (e) { console.error(e); }
      };
      var ler = function () {
        leitor.read().then(function (parte) {
          if (parte.done) return fechar();
          if (!decodificar(parte.value)) {
            fechar();
            return leitor.cancel().catch(function () {});
          }
          if (relatar && nome && consumido - relatado >= RELATO) {
            relatado = consumido;
            relatar(canal.id + ":" + nome + ":" + consumido);
          }
          ler();
        }, fechar);
      };
      ler();
    });
    aberto.catch(fim);
    fluxos.set(canal, aberto);
    return aberto;
  }

  var ouvintes = new Map();

  function listen(evento, tratador) {
    return invoke("event|listen", { event: String(evento) }).then(function (id) {
      var lista = ouvintes.get(evento) || [];
      var registro = { id: id, tratador: tratador };
      lista.push(registro);
      ouvintes.set(evento, lista);
      return function () {
        var atual = ouvintes.get(evento) || [];
        ouvintes.set(evento, atual.filter(function (r) { return r !== registro; }));
        return invoke("event|unlisten", { event: String(evento), eventId: id }).catch(function () {});
      };
    });
  }

  Object.defineProperty(window, "__VANDREL__", {
    value: Object.freeze({
      invoke: invoke,
      Canal: Canal,
      listen: listen,
      // Called by the host.
      __evento: function (evento, carga) {
        (ouvintes.get(evento) || []).slice().forEach(function (r) {
          try { r.tratador(carga); } catch (e) { console.error(e); }
        });
      },
    }),
    configurable: false,
    enumerable: false,
    writable: false,
  });
})();
