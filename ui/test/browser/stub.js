// Stands in for the window layer inside the page: the same frozen bridge
// object, scripted answers, held calls, a call log and emitted events.
// Runs as an init script, so it must not close over anything.
export function installStub(config) {
  const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
  const stub = {
    calls: [],
    answers: {},
    handlers: {},
    held: new Set(),
    pending: [],
    callbacks: new Map(),
    listeners: new Map(),
    nextCallback: 1,
    nextEvent: 1,
    answer(command, value) { this.answers[command] = { value }; },
    refuse(command, refusal) { this.answers[command] = { refusal }; },
    on(command, fn) { this.handlers[command] = fn; },
    hold(command) { this.held.add(command); },
    unhold(command) { this.held.delete(command); },
    pendingCount(command) { return this.pending.filter((p) => p.command === command).length; },
    settle(command, outcome) {
      const at = this.pending.findIndex((p) => p.command === command);
      if (at < 0) throw new Error(`no held call of ${command}`);
      const [call] = this.pending.splice(at, 1);
      if ('refusal' in outcome) call.reject(outcome.refusal);
      else call.resolve(clone(outcome.value));
    },
    listenerCount(event) {
      return [...this.listeners.values()].filter((l) => l.event === event).length;
    },
    emit(event, payload) {
      for (const [id, l] of this.listeners) {
        if (l.event !== event) continue;
        const fn = this.callbacks.get(l.handler);
        if (fn) fn({ event, id, payload: clone(payload) });
      }
    },
    framework(command, args) {
      if (command === 'event:listen') {
        const id = this.nextEvent++;
        this.listeners.set(id, { event: args.event, handler: args.handler });
        return id;
      }
      if (command === 'event:unlisten') {
        this.listeners.delete(args.eventId);
        return null;
      }
      return undefined;
    },
  };
  for (const [command, value] of Object.entries(config.answers || {})) stub.answer(command, value);
  for (const [command, refusal] of Object.entries(config.refusals || {})) stub.refuse(command, refusal);
  for (const command of config.held || []) stub.hold(command);

  const invoke = (command, args) => new Promise((resolve, reject) => {
    stub.calls.push({ command, args: clone(args) });
    if (command === 'event:listen' || command === 'event:unlisten') {
      resolve(stub.framework(command, args));
      return;
    }
    if (stub.held.has(command)) {
      stub.pending.push({ command, args, resolve, reject });
      return;
    }
    if (stub.handlers[command]) {
      Promise.resolve()
        .then(() => stub.handlers[command](clone(args), stub))
        .then((v) => resolve(clone(v)), reject);
      return;
    }
    const scripted = stub.answers[command];
    if (!scripted) {
      reject(command.includes(':') ? `${command} not allowed` : `no answer scripted for ${command}`);
      return;
    }
    if ('refusal' in scripted) reject(clone(scripted.refusal));
    else resolve(clone(scripted.value));
  });

  const bridge = Object.freeze({
    invoke,
    callback(fn) {
      const id = stub.nextCallback++;
      stub.callbacks.set(id, fn);
      return id;
    },
    uncallback(id) { stub.callbacks.delete(id); },
  });
  Object.defineProperty(window, '__hearthdock_ipc',
    { value: bridge, enumerable: false, writable: false, configurable: false });
  window.__stub = stub;

  window.__violations = [];
  document.addEventListener('securitypolicyviolation', (e) => {
    window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`);
  });
}
