// Drag region: a left-button press on an element that itself carries data-zarn-drag-region
// (any value but "false") moves the window; a double click toggles maximisation. Runs in the
// capture phase on the window, ahead of every page handler.
(function () {
  "use strict";
  var ATTR = "data-zarn-drag-region";
  window.addEventListener(
    "mousedown",
    function (e) {
      var el = e.target;
      if (!el || typeof el.getAttribute !== "function") return;
      var mark = el.getAttribute(ATTR);
      if (mark === null || mark === "false") return;
      if (e.button !== 0 || (e.detail !== 1 && e.detail !== 2)) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      var internals = window.__ZARN_IPC__;
      if (!internals) return;
      var cmd = e.detail === 2 ? "plugin:window|internal_toggle_maximize" : "plugin:window|start_dragging";
      internals.invoke(cmd, {}).catch(function () {});
    },
    true
  );
})();
