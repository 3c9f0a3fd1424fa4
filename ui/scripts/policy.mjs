// The page's security policy and its completion with the bundle's hash, as
// the launcher's window layer serves it; the test server uses the same text.
import { createHash } from 'node:crypto';

export const FONT_CSS_ORIGIN = 'https://fonts.googleapis.com';
export const FONT_FILE_ORIGIN = 'https://fonts.gstatic.com';
export const BRIDGE_ORIGIN = 'http://ipc.localhost';

export const SECURITY_POLICY = [
  "default-src 'self'",
  "img-src 'self' data: https:",
  `style-src 'self' 'unsafe-inline' ${FONT_CSS_ORIGIN}`,
  `font-src 'self' ${FONT_FILE_ORIGIN}`,
  `connect-src ipc: ${BRIDGE_ORIGIN}`,
].join('; ');

export function scriptHash(bytes) {
  return `'sha256-${createHash('sha256').update(bytes).digest('base64')}'`;
}

// Adds script-src with 'self' and the page's script hashes when missing.
export function completePolicy(policy, hashes) {
  const directives = policy.split('; ');
  const at = directives.findIndex((d) => d.split(' ')[0] === 'script-src');
  if (at < 0) {
    directives.push(['script-src', "'self'", ...hashes].join(' '));
  } else {
    const sources = directives[at].split(' ');
    if (!sources.includes("'self'")) sources.push("'self'");
    sources.push(...hashes);
    directives[at] = sources.join(' ');
  }
  return directives.join('; ');
}
