// Pure text helpers: sizes, build labels, channel names, build notes and the
// escaping that keeps foreign text from turning into markup.

export function escapeHtml(value) {
  if (value === undefined || value === null) return '';
  return String(value)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

// A sentence with texts put into it (a game's or channel's name, a build):
// each of them is laid out in its own writing direction, so a right-to-left
// name keeps its closing "!" at its own end. Its text form is the sentence.
class Sentence {
  constructor(parts) {
    this.parts = parts;
  }

  toString() {
    return this.parts.map((part) => (typeof part === 'string' ? part : part.text)).join('');
  }
}

export function sentence(strings, ...texts) {
  const parts = [];
  strings.forEach((s, i) => {
    if (s !== '') parts.push(s);
    if (i < texts.length) parts.push({ text: texts[i] === undefined || texts[i] === null ? '' : String(texts[i]) });
  });
  return new Sentence(parts);
}

// Markup of a sentence, or of plain text, escaped.
export function sentenceHtml(message) {
  if (!(message instanceof Sentence)) return escapeHtml(message);
  return message.parts.map((part) => (typeof part === 'string' ? escapeHtml(part)
    : `<bdi>${escapeHtml(part.text)}</bdi>`)).join('');
}

// The nodes of a sentence, or of plain text, for `parent`.
export function appendSentence(parent, message) {
  if (!(message instanceof Sentence)) {
    parent.append(message === undefined || message === null ? '' : String(message));
    return;
  }
  for (const part of message.parts) {
    if (typeof part === 'string') {
      parent.append(part);
    } else {
      const name = document.createElement('bdi');
      name.textContent = part.text;
      parent.append(name);
    }
  }
}

// Decimal units, rounded to the nearest with halves up. Integer arithmetic
// keeps the halves exact where a float division would not.
export function formatSize(bytes) {
  let n = Number(bytes);
  if (!Number.isFinite(n) || n < 0) n = 0;
  n = Math.floor(n);
  if (n >= 1e9) {
    const hundredths = Math.floor((n + 5e6) / 1e7);
    const whole = Math.floor(hundredths / 100);
    const frac = String(hundredths % 100).padStart(2, '0');
    return `${whole}.${frac} GB`;
  }
  if (n >= 1e6) return `${Math.floor((n + 5e5) / 1e6)} MB`;
  return `${Math.max(1, Math.floor((n + 500) / 1000))} KB`;
}

const BUILD_TAIL = /(\d{8})([a-z])?(?:-[a-z]+)?$/;

// `locale` is for tests; the page passes none and gets the user's.
export function formatBuild(id, locale) {
  const text = id === undefined || id === null ? '' : String(id);
  const m = BUILD_TAIL.exec(text);
  if (!m) return text;
  const digits = m[1];
  const date = new Date(2000, 0, 1, 12);
  // Out-of-range months and days roll over as the calendar does.
  date.setFullYear(Number(digits.slice(0, 4)), Number(digits.slice(4, 6)) - 1,
    Number(digits.slice(6, 8)));
  const label = date.toLocaleDateString(locale,
    { day: 'numeric', month: 'short', year: 'numeric' });
  return `build of ${label}${m[2] ? ` (${m[2]})` : ''}`;
}

export function channelLabel(gameView, channelId) {
  const channels = gameView?.game?.channels;
  if (Array.isArray(channels)) {
    const found = channels.find((c) => c && c.id === channelId);
    if (found && found.label !== undefined && found.label !== null && found.label !== '') {
      return found.label;
    }
  }
  return channelId;
}

export function breakablePath(text) {
  return escapeHtml(text)
    .replace(/[\\/]/g, '$&<wbr>')
    .replace('@', '<wbr>@');
}

export function httpsOnly(value) {
  return typeof value === 'string' && value.startsWith('https://') ? value : null;
}

// A CSS url() whose quoted value no character of the address can end.
export function cssUrl(address) {
  const body = String(address).replace(/[\\"\u0000-\u001f\u007f]/g,
    (c) => (c === '\\' || c === '"' ? `\\${c}` : `\\${c.charCodeAt(0).toString(16)} `));
  return `url("${body}")`;
}

function renderInline(text) {
  return escapeHtml(text)
    .replace(/\*\*(.+?)\*\*/g, '<strong>$1</strong>')
    .replace(/(^|[^*])\*(?!\s)(.+?)\*/g, '$1<em>$2</em>')
    .replace(/`([^`]+)`/g, '<code>$1</code>')
    .replace(/\[([^\]]*)\]\((https?:[^)\s]*)\)/g, '$1');
}

const LIST_ITEM = /^\s*[-*]\s+(.*)$/;
const HEADING = /^#{1,6}\s+(.*)$/;

export function renderMarkdown(notes) {
  const lines = String(notes ?? '').replace(/\r/g, '').split('\n');
  const out = [];
  let listOpen = false;
  for (const raw of lines) {
    const line = raw.replace(/\s+$/, '');
    const item = LIST_ITEM.exec(line);
    if (item) {
      if (!listOpen) {
        out.push('<ul>');
        listOpen = true;
      }
      out.push(`<li>${renderInline(item[1])}</li>`);
      continue;
    }
    if (listOpen) {
      out.push('</ul>');
      listOpen = false;
    }
    const heading = HEADING.exec(line);
    if (heading) out.push(`<h3>${renderInline(heading[1])}</h3>`);
    else if (/\S/.test(line)) out.push(`<p>${renderInline(line)}</p>`);
  }
  if (listOpen) out.push('</ul>');
  return out.join('');
}
