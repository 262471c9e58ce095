// Links that would open a new browsing context (target "_blank", or Ctrl/Shift held) go to the
// desktop's default handler instead, for http, https, mailto and tel. Alt or Meta held leaves
// the click alone, whatever the target.
// Bubble phase, so a page handler that already took the click (preventDefault) wins.
(function () {
  "use strict";
  var SCHEMES = { "http:": 1, "https:": 1, "mailto:": 1, "tel:": 1 };
  window.addEventListener("click", function (e) {
    if (e.defaultPrevented || e.button !== 0) return;
    var el = e.target;
    var a = el && typeof el.closest === "function" ? el.closest("a") : null;
    if (!a) return;
    var target = a.getAttribute("target");
    if (e.altKey || e.metaKey) return;
    if (target !== "_blank" && !e.ctrlKey && !e.shiftKey) return;
    var raw = a.getAttribute("href");
    if (raw === null) return;
    var url;
    try {
      url = new URL(raw, document.baseURI);
    } catch (_) {
      return;
    }
    if (!SCHEMES[url.protocol]) return;
    var internals = window.__ZARN_IPC__;
    if (!internals) return;
    e.preventDefault();
    internals.invoke("plugin:opener|open_url", { url: url.href }).catch(function () {});
  });
})();
