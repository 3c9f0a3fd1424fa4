// Injected at document start into the top frame of the app's own page: the page's one
// way into the launcher. Answers come back as {ok: value} or {err: refusal}, the JSON text
// of which is the message of the channel's refusal (text is all WebKit carries without
// making a value in its own engine, where a long-held answer could outlive it); events
// arrive in batches answering a standing poll, so no other global is needed. Every
// message carries this document's key, which no other frame knows: the channel itself is
// reachable from every frame.
//
// The page's own scripts run after this one and may replace any global or any member of a
// prototype (JSON.stringify, Promise.prototype.then, Map.prototype.get, toJSON on
// Object.prototype, ...). So the script keeps its own copies of everything it calls,
// taken here before any of them runs, calls them through its own copy of Reflect.apply,
// and writes the message around the key by hand: nothing of the page ever runs with the
// key within reach, and replacing a global cannot stop the calls.
(() => {
  const key = '@HEARTHDOCK_BRIDGE_KEY@';
  const { apply } = Reflect;
  const { stringify, parse } = JSON;
  const JSONType = JSON;
  const ObjectType = Object;
  const { freeze, defineProperty, getOwnPropertyDescriptor } = Object;
  const hasOwn = Object.prototype.hasOwnProperty;
  const PromiseType = Promise;
  const promiseReject = Promise.reject;
  const promiseThen = Promise.prototype.then;
  const MapType = Map;
  const mapGet = Map.prototype.get;
  const mapSet = Map.prototype.set;
  const mapDelete = Map.prototype.delete;
  const RangeErrorType = RangeError;
  const toText = String;
  const logTo = console;
  const logError = console.error;
  const decodeBase64 = window.atob;
  const charCodeAt = String.prototype.charCodeAt;
  const channel = window.webkit.messageHandlers.hearthdock;
  const postMessage = channel.postMessage;

  const callbacks = new MapType();
  let nextCallback = 1;

  // `then` without the page's say: with no constructor of its own to read, the next
  // promise is always the engine's own, never one of a class the page put in place.
  const when = (promise, onAnswer, onRefusal) => {
    defineProperty(promise, 'constructor', { value: undefined });
    return apply(promiseThen, promise, [onAnswer, onRefusal]);
  };
  const refuse = (reason) => apply(promiseReject, PromiseType, [reason]);

  // An answer of bytes comes as Base64 text, far cheaper for the launcher to send; the
  // page gets the array of numbers it stands for.
  const bytesOf = (text) => {
    const binary = apply(decodeBase64, window, [text]);
    const bytes = [];
    for (let i = 0; i < binary.length; i += 1) bytes[i] = apply(charCodeAt, binary, [i]);
    return bytes;
  };

  const unwrap = (answer) => {
    if (answer !== null && typeof answer === 'object') {
      if (apply(hasOwn, answer, ['ok'])) return answer.ok;
      if (apply(hasOwn, answer, ['bytes'])) return bytesOf(answer.bytes);
      if (apply(hasOwn, answer, ['err'])) throw answer.err;
    }
    throw 'The launcher sent no answer.';
  };
  // The answer the launcher's refusal carries, read from the refusal's own message; none
  // from any other refusal (the channel's own, or WebKit's for a dropped call).
  const answerOf = (carrier) => {
    if (carrier === null || typeof carrier !== 'object') return undefined;
    const message = apply(getOwnPropertyDescriptor, ObjectType, [carrier, 'message']);
    if (message === undefined || typeof message.value !== 'string') return undefined;
    try {
      return apply(parse, JSONType, [message.value]);
    } catch (error) {
      return undefined;
    }
  };

  // The launcher reads a call as JSON text; a call too deep for the text is refused here
  // with the launcher's own sentence.
  const unreadable = 'The launcher could not read this call.';
  const tooDeep = 'The launcher could not read this call: it is nested more than 64 levels deep.';
  // The text of a message: the key's member first, then `members`, the text of the rest.
  const send = (members) => when(
    apply(postMessage, channel, ['{"key":' + stringify(key) + members + '}']), unwrap,
    (carrier) => unwrap(answerOf(carrier)));

  const invoke = (command, args) => {
    let members = ',"command":' + stringify(toText(command));
    try {
      // Only the page's own value goes through its toJSON or getters.
      const argsText = args === undefined ? '{}' : stringify(args);
      // A value that has no JSON text (a function, a symbol) leaves the member out.
      if (argsText !== undefined) members += ',"args":' + argsText;
    } catch (error) {
      return refuse(error instanceof RangeErrorType ? tooDeep : unreadable);
    }
    return send(members);
  };

  const poll = () => {
    when(send(',"poll":true'), (deliveries) => {
      for (let i = 0; i < deliveries.length; i += 1) {
        const delivery = deliveries[i];
        const fn = apply(mapGet, callbacks, [delivery.handler]);
        if (typeof fn !== 'function') continue;
        try {
          fn(delivery.event);
        } catch (error) {
          apply(logError, logTo, [error]);
        }
      }
      poll();
    }, () => {});
  };

  const api = freeze({
    invoke,
    callback(fn) {
      const id = nextCallback++;
      apply(mapSet, callbacks, [id, fn]);
      return id;
    },
    uncallback(id) {
      apply(mapDelete, callbacks, [id]);
    },
  });
  defineProperty(window, '__hearthdock_ipc',
    { value: api, enumerable: false, writable: false, configurable: false });
  poll();
})();
