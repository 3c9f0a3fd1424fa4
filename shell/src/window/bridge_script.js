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

  // The launcher reads a call as JSON text; a call too deep for the text is refused here
  // with the launcher's own sentence.
  const unreadable = 'The launcher could not read this call.';
  const tooDeep = 'The launcher could not read this call: it is nested more than 64 levels deep.';
  const send = (message) => {
    let text;
    try {
      text = JSON.stringify(message);
    } catch (error) {
      return Promise.reject(error instanceof RangeError ? tooDeep : unreadable);
    }
    return post(text);
  };

  const invoke = (command, args) =>
    send({ key, command: String(command), args: args === undefined ? {} : args }).then(unwrap);

  const poll = () => {
    send({ key, poll: true }).then(unwrap).then((deliveries) => {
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
