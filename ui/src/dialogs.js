// The page's own modal question and the earlier-launcher question.
import { callCommand } from './bridge.js';
import { escapeHtml, sentence, sentenceHtml } from './format.js';
import { controlOf, focusQuietly, focusReplacement, returnFocus } from './place.js';
import { render, setView, state, viewGames } from './state.js';
import { releaseToasts, showToast } from './toasts.js';

let dialogCount = 0;

// The page's own modal question; resolves true for confirm, false otherwise.
export function confirmDialog(title, text, confirmLabel, danger = false, cancelLabel = 'Cancel') {
  dialogCount += 1;
  const titleId = `dialog-title-${dialogCount}`;
  const dialog = document.createElement('dialog');
  dialog.setAttribute('aria-labelledby', titleId);
  dialog.innerHTML = `<h2 id="${titleId}">${sentenceHtml(title)}</h2>`
    + `<p class="muted">${sentenceHtml(text)}</p>`
    + '<div class="play-row">'
    + `<button type="button" class="btn" data-answer="no">${escapeHtml(cancelLabel)}</button>`
    + `<button type="button" class="${danger ? 'btn danger' : 'btn primary'}" data-answer="yes">`
    + `${escapeHtml(confirmLabel)}</button></div>`;
  document.body.appendChild(dialog);
  const no = dialog.querySelector('[data-answer="no"]');
  const yes = dialog.querySelector('[data-answer="yes"]');
  // A render behind the dialog may have replaced the control that opened it;
  // the focus goes back to it as it is drawn now.
  const opener = controlOf(document.activeElement);
  return new Promise((resolve) => {
    let answered = false;
    const finish = (answer) => {
      if (answered) return;
      answered = true;
      const marked = !!dialog.querySelector('.pad-focus');
      if (opener && marked) opener.marked = true;
      if (dialog.open) dialog.close();
      dialog.remove();
      // A question that came up by itself hands the focus to the page's own
      // control, never to nothing.
      if (opener) returnFocus(opener);
      else focusReplacement(marked);
      releaseToasts();
      resolve(answer);
    };
    // The focus goes round the dialog's own controls, never to the box itself.
    dialog.addEventListener('keydown', (event) => {
      if (event.key !== 'Tab') return;
      const controls = [no, yes];
      const at = controls.indexOf(document.activeElement);
      const next = at < 0 ? (event.shiftKey ? controls.length - 1 : 0)
        : (at + (event.shiftKey ? controls.length - 1 : 1)) % controls.length;
      event.preventDefault();
      controls[next].focus();
    });
    yes.addEventListener('click', () => finish(true));
    no.addEventListener('click', () => finish(false));
    dialog.addEventListener('cancel', (event) => {
      event.preventDefault();
      finish(false);
    });
    // The controller's ring comes along to the button that has the focus: a
    // player on the controller acts on the dialog, not on what opened it.
    const padShown = !!document.querySelector('.pad-focus');
    dialog.showModal();
    focusQuietly(no, padShown);
  });
}

export async function askLegacyQuestion() {
  const legacy = state.product?.legacy;
  const oldName = legacy?.credentialService || 'old launcher';
  const gameView = viewGames().find((gv) => legacy && gv.game.id === legacy.game);
  const gameName = gameView ? gameView.game.name : 'your game';
  const remove = await confirmDialog(
    sentence`Remove the ${oldName}?`,
    sentence`The ${state.product?.launcherName} now runs ${gameName}, with the same game files, saves and sign-in, \
so the ${oldName} isn\u2019t needed any more. Removing it keeps the game and your saves.`,
    'Remove it', false, 'Keep it for now');
  try {
    setView(await callCommand('answer_legacy', { remove }));
    if (remove) showToast('The old launcher was removed. Your game and saves are where they were.');
  } catch (err) {
    showToast(err.message, true);
  }
  render();
  focusReplacement();
}
