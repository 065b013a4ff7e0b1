// Injected at document start into every view. The documents see only
// window.__MORADUNE_SHELL__; the message handler behind it checks every call natively.
(() => {
  "use strict";
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.moradune;
  if (!handler || window.__MORADUNE_SHELL__) return;

  const listeners = new Map(); // event name -> Set of callbacks
  const post = (message) => handler.postMessage(message);

  const shell = Object.freeze({
    invoke: (command, args) => post({ kind: "command", name: String(command), args: args ?? {} }),
    op: (name, args) => post({ kind: "op", name: String(name), args: args ?? {} }),
    listen(event, callback) {
      const name = String(event);
      if (!listeners.has(name)) listeners.set(name, new Set());
      listeners.get(name).add(callback);
      return () => listeners.get(name)?.delete(callback);
    },
    emit: (event, payload, target) =>
      post({ kind: "op", name: "event.emit", args: { event: String(event), payload: payload ?? null, target: target ?? null } }),
    // Called by the native side only.
    __deliver(event, payload) {
      for (const callback of [...(listeners.get(event) ?? [])]) {
        try { callback(payload); } catch (error) { console.error("[shell] listener failed", event, error); }
      }
    },
  });
  Object.defineProperty(window, "__MORADUNE_SHELL__", { value: shell, enumerable: false });

  // Title strips marked with data-drag-region move the window, as a native title bar would.
  window.addEventListener("mousedown", (event) => {
    if (event.button !== 0 || event.defaultPrevented) return;
    const target = event.target instanceof Element ? event.target : null;
    const region = target?.closest("[data-drag-region]");
    if (!region) return;
    if (target.closest("button, a, input, textarea, select, [contenteditable], [data-no-drag]")) return;
    event.preventDefault();
    const op = event.detail === 2 ? "window.toggleMaximize" : "window.startDragging";
    shell.op(op, { screenX: event.screenX, screenY: event.screenY }).catch(() => {});
  }, true);
})();
