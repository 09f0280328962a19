// Links that leave the application: a primary click without Meta or Alt
// that the page has not cancelled, on a link whose target is "_blank" or on
// any link while Ctrl or Shift is held, whose URL is http, https, mailto or
// tel, is cancelled here and its URL goes to the desktop's default handler.
(function () {
  "use strict";
  if (window.__VANDREL_ABRIDOR__) return;
  Object.defineProperty(window, "__VANDREL_ABRIDOR__", { value: true });

  var ESQUEMAS = ["http:", "https:", "mailto:", "tel:"];

  // SVG links carry their attributes as animated strings.
  function texto(valor) {
    if (valor && typeof valor === "object" && "baseVal" in valor) return valor.baseVal;
    return typeof valor === "string" ? valor : null;
  }

  function link_do_clique(evento) {
    var caminho = typeof evento.composedPath === "function" ? evento.composedPath() : [];
    if (!caminho.length) {
      for (var n = evento.target; n; n = n.parentNode) caminho.push(n);
    }
    for (var i = 0; i < caminho.length; i++) {
      var el = caminho[i];
      if (el && el.nodeType === 1 && typeof el.tagName === "string" && el.tagName.toLowerCase() === "a") return el;
    }
    return null;
  }

  function endereco(link) {
    var href = texto(link.href);
    if (!href) return null;
    try {
      return new URL(href, document.baseURI);
    } catch (e) {
      return null;
    }
  }

  // Registered on the window and in the bubbling phase: it runs after the
  // page's own handlers, so a click they cancelled is left alone.
  window.addEventListener("click", function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var link = link_do_clique(e);
    if (!link) return;
    if (texto(link.target) !== "_blank" && !e.ctrlKey && !e.shiftKey) return;
    var url = endereco(link);
    if (!url || ESQUEMAS.indexOf(url.protocol) < 0) return;
    // The page interface may be injected after this script: looked up now.
    var ponte = window.__VANDREL__;
    if (!ponte || typeof ponte.invoke !== "function") return;
    e.preventDefault();
    ponte.invoke("opener|open_url", { url: url.href }).catch(function (erro) {
      console.error("[abridor] o link não abriu:", erro);
    });
  });
})();
