// Serves ui/dist the way the launcher's window layer serves its embedded
// files: unknown paths answer with the page, the page carries the policy.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { join, relative, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { SECURITY_POLICY, completePolicy, scriptHash } from './policy.mjs';

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };

function loadFiles(root) {
  const files = new Map();
  const walk = (dir) => {
    for (const name of readdirSync(dir)) {
      const full = join(dir, name);
      if (statSync(full).isDirectory()) walk(full);
      else files.set(`/${relative(root, full).split(sep).join('/')}`, readFileSync(full));
    }
  };
  walk(root);
  return files;
}

function decodePath(path) {
  try {
    return decodeURIComponent(path);
  } catch {
    // Percent sequences that are not UTF-8 become replacement characters.
    const bytes = [];
    for (let i = 0; i < path.length; i += 1) {
      if (path[i] === '%' && /^[0-9a-fA-F]{2}$/.test(path.slice(i + 1, i + 3))) {
        bytes.push(parseInt(path.slice(i + 1, i + 3), 16));
        i += 2;
      } else {
        bytes.push(...Buffer.from(path[i]));
      }
    }
    return new TextDecoder('utf-8', { fatal: false }).decode(Uint8Array.from(bytes));
  }
}

export function lookUp(files, rawPath) {
  let path = rawPath.endsWith('/') ? rawPath.slice(0, -1) : rawPath;
  path = decodePath(path);
  path = path === '' ? 'index.html' : path.slice(1);
  const key = `/${path}`;
  for (const candidate of [key, `${key}.html`, `${key}/index.html`, '/index.html']) {
    if (files.has(candidate)) return candidate;
  }
  return null;
}

export function startServer(root) {
  const files = loadFiles(root);
  const bundles = [...files.keys()].filter((k) => k.endsWith('.js'));
  const hashes = bundles.map((k) => scriptHash(files.get(k)));
  const policy = completePolicy(SECURITY_POLICY, hashes);
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const key = lookUp(files, url.pathname);
    if (!key) {
      res.writeHead(404).end();
      return;
    }
    const ext = key.slice(key.lastIndexOf('.'));
    const headers = { 'Content-Type': TYPES[ext] || 'application/octet-stream', 'Cache-Control': 'no-store' };
    if (key.endsWith('.html')) headers['Content-Security-Policy'] = policy;
    res.writeHead(200, headers).end(files.get(key));
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({ url: `http://127.0.0.1:${port}`, policy, files, close: () => new Promise((r) => server.close(r)) });
    });
  });
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const root = fileURLToPath(new URL('../dist', import.meta.url));
  startServer(root).then((s) => console.log(`serving ${root} at ${s.url}`));
}
