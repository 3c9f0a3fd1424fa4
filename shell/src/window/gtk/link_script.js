// Injected at document start into the top frame of the app's own page, beside the bridge:
// a link meant for a new window (target "_blank", or Ctrl or Shift held) whose address
// is for another program goes to the default browser through the bridge instead of
// asking the view for a window it would refuse. It listens on the window as the click
// bubbles, so the page's handlers on the way run first and a click one of them cancelled
// stays cancelled. The host fills in the schemes it opens and checks every address again.
(() => {
  const openable = new Set(/* OPENABLE_SCHEMES */);

  const anchorOf = (event) => {
    for (const node of event.composedPath()) {
      if (node instanceof HTMLAnchorElement) return node;
    }
    return null;
  };

  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.altKey || event.metaKey) return;
    const anchor = anchorOf(event);
    if (anchor === null || !anchor.hasAttribute('href') || anchor.href === '') return;
    const newWindow = anchor.target.toLowerCase() === '_blank' || event.ctrlKey || event.shiftKey;
    if (!newWindow) return;
    let address;
    try {
      address = new URL(anchor.href);
    } catch {
      return;
    }
    const ipc = window.__hearthdock_ipc;
    if (ipc === undefined || !openable.has(address.protocol.slice(0, -1))) return;
    event.preventDefault();
    ipc.invoke('opener:open_url', { url: address.href }).catch((refusal) => console.error(refusal));
  });
})();
