// The page interface: injected at document start into pages of the local
// content origin only. Its exact text is hashed into the page's policy.
(function () {
  "use strict";
  if (window.__VANDREL__) return;
  var manipulador = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vandrel;
  if (!manipulador) return;
  var postar = manipulador.postMessage.bind(manipulador);

  function invoke(cmd, args) {
    var corpo;
    try {
      corpo = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    }
    return postar(corpo).then(function (texto) {
      var resposta = JSON.parse(texto);
      if (resposta.ok) return resposta.valor;
      throw resposta.valor;
    });
  }

  var canais = new Map();
  var proximoCanal = 1;

  function Canal() {
    Object.defineProperty(this, "id", { value: proximoCanal++, enumerable: true });
    this.onmessage = null;
    canais.set(this.id, this);
  }
  Canal.prototype.toJSON = function () {
    return "__CANAL__:" + this.id;
  };

  function paraBytes(base64) {
    var texto = atob(base64);
    var bytes = new Uint8Array(texto.length);
    for (var i = 0; i < texto.length; i++) bytes[i] = texto.charCodeAt(i);
    return bytes.buffer;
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
      __canal: function (id, base64) {
        var canal = canais.get(id);
        if (canal && typeof canal.onmessage === "function") canal.onmessage(paraBytes(base64));
      },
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
