// Wrappers over the bridge object that the window layer injects.

function ipc() {
  const bridge = window.__hearthdock_ipc;
  if (!bridge) throw new Error('The launcher window is not connected.');
  return bridge;
}

export function refusalText(value) {
  if (typeof value === 'string') return value;
  if (value instanceof Error) return value.message;
  if (value !== null && typeof value === 'object') {
    try {
      return JSON.stringify(value);
    } catch {
      return String(value);
    }
  }
  return String(value);
}

export function invokeCommand(command, args) {
  try {
    return Promise.resolve(ipc().invoke(command, args ?? {}));
  } catch (err) {
    return Promise.reject(err);
  }
}

export async function callCommand(command, args) {
  try {
    return await invokeCommand(command, args);
  } catch (refusal) {
    throw new Error(refusalText(refusal));
  }
}

// Resolves with a routine that drops the subscription again.
export async function listenEvent(event, handler) {
  const bridge = ipc();
  const callbackId = bridge.callback(handler);
  let eventId;
  try {
    eventId = await invokeCommand('event:listen',
      { event, target: { kind: 'Any' }, handler: callbackId });
  } catch (err) {
    bridge.uncallback(callbackId);
    throw err;
  }
  return () => {
    bridge.uncallback(callbackId);
    return invokeCommand('event:unlisten', { event, eventId });
  };
}

export function pickFolder(options) {
  return invokeCommand('dialog:open', { options: Object.freeze({ ...options }) });
}
