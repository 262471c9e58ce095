#pragma once
// The page side of bench_startup_check, injected at document start into every page load:
// timestamps of the page's own start-up check, then the bare sequence of the same calls
// made by this plain script in the same window, reported to the host as one call.
//
// Page split (wall-clock milliseconds, page and host on one clock):
//   load       navigation start (or the document's first frame) -> the check's first read,
//              "/version.json": the bundle, React's first render and commit, its effects
//   fetch      both reads up to their bodies
//   parse      both JSON.parse calls
//   existence  remote parse end -> the executable's hash call reaches the host
//   hash       that call -> READY in the DOM
//   frame      READY in the DOM -> the frame that paints it
// The first %s is the remote folder, the second the status text that ends the check.
inline constexpr const char* kStartupCheckProbe = R"JS((function () {
  var BASE = %s, READY = %s;
  var P = performance, W = window;
  function now() { return P.timeOrigin + P.now(); }
  var t = { origin: P.timeOrigin, parses: [] };
  requestAnimationFrame(function () { t.frame = now(); });
  var pageFetch = W.fetch;
  W.fetch = function (input) {
    if (t.localStart === undefined && String(input) === "/version.json") t.localStart = now();
    return pageFetch.apply(this, arguments);
  };
  // Same work as the native json(): the body's text, then one parse, timed apart.
  Response.prototype.json = function () {
    return this.text().then(function (text) {
      var a = now();
      var v = JSON.parse(text);
      t.parses.push([a, now()]);
      return v;
    });
  };

  function fromBase64(s) {
    var bin = atob(s), u8 = new Uint8Array(bin.length);
    for (var i = 0; i < bin.length; i++) u8[i] = bin.charCodeAt(i);
    return u8;
  }

  // The same reads and calls as the check, without React or the page's flow.
  async function bare() {
    var ipc = W.__ZARN_IPC__;
    var a = now();
    var local = JSON.parse(await (await pageFetch("/version.json")).text());
    var rid = await ipc.invoke("plugin:http|fetch", { method: "GET", url: BASE + "version.json", headers: [], data: null });
    var head = await ipc.invoke("plugin:http|fetch_send", { rid: rid });
    var body = fromBase64(await ipc.invoke("plugin:http|fetch_read_body", { rid: rid }));
    var remote = JSON.parse(new TextDecoder().decode(body));
    var files = remote.files.filter(function (f) { return f.path !== "quake2.exe"; }).map(function (f) { return { path: f.path }; });
    var b = now();
    var missing = await ipc.invoke("check_files_existence", { files: files });
    var c = now();
    var exe = remote.files.find(function (f) { return f.path === "quake2.exe"; });
    var ok = await ipc.invoke("verify_file_hash", { path: "quake2.exe", expectedHash: exe.hash });
    var d = now();
    return { start: a, reads: b - a, existence: c - b, hash: d - c, total: d - a,
             ok: ok === true && head.status === 200 && missing.length === 0 && local.version === remote.version,
             objects: files.length };
  }

  function finish() {
    requestAnimationFrame(function () {
      t.painted = now();
      bare().then(function (b) {
        return W.__ZARN_IPC__.invoke("__bench_round", { page: t, bare: b });
      }).then(function () { location.reload(); });
    });
  }

  new MutationObserver(function (_m, observer) {
    var el = document.querySelector(".status-value");
    if (!el) return;
    var text = el.textContent;
    if (text === READY) {
      t.ready = now();
      observer.disconnect();
      finish();
    } else if (text === "ERROR DE CONEXIÓN" || text.indexOf("EJECUTABLE DEL JUEGO") === 0 && text !== "VERIFICANDO EJECUTABLE DEL JUEGO...") {
      observer.disconnect();
      W.__ZARN_IPC__.invoke("__bench_round", { failed: text });
    }
  }).observe(document, { subtree: true, childList: true, characterData: true });
})();)JS";
