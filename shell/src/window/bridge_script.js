// Injected at document start into the top frame of the app's own page: the page's one
// way into the launcher. Answers come back as {ok: value} or {err: refusal}; events
// arrive in batches answering a standing poll, so no other global is needed. Every
// message carries this document's key, which no other frame knows: the channel itself is
// reachable from every frame.
(() => {
  const key = '@HEARTHDOCK_BRIDGE_KEY@';
  const channel = window.webkit.messageHandlers.hearthdock;
  const post = channel.postMessage.bind(channel);
  const callbacks = new Map();
  let nextCallback = 1;

  const unwrap = (answer) => {
    if (answer !== null && typeof answer === 'object') {
      if ('ok' in answer) return answer.ok;
      if ('err' in answer) throw answer.err;
    }
    throw 'The launcher sent no answer.';
  };

  const invoke = (command, args) =>
    post({ key, command: String(command), args: args === undefined ? {} : args }).then(unwrap);

  const poll = () => {
    post({ key, poll: true }).then(unwrap).then((deliveries) => {
      for (const { handler, event } of deliveries) {
        const fn = callbacks.get(handler);
        if (typeof fn !== 'function') continue;
        try {
          fn(event);
        } catch (error) {
          console.error(error);
        }
      }
      poll();
    }, () => {});
  };

  const api = Object.freeze({
    invoke,
    callback(fn) {
      const id = nextCallback++;
      callbacks.set(id, fn);
      return id;
    },
    uncallback(id) {
      callbacks.delete(id);
    },
  });
  Object.defineProperty(window, '__hearthdock_ipc',
    { value: api, enumerable: false, writable: false, configurable: false });
  poll();
})();
