// The modules of ui/src import each other without a circle: every arrow
// points from a module to ones that never lead back to it.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, posix, relative } from 'node:path';
import { describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';

const SRC = fileURLToPath(new URL('../../src', import.meta.url));

// Static imports and re-exports (`import … from`, `import '…'`,
// `export … from`) and dynamic `import('…')` with a literal name.
const STATIC = /(?:^|[;\s])(?:import|export)\s*(?:[\w$*\s{},]*?\bfrom\s*)?['"]([^'"\n]+)['"]/g;
const DYNAMIC = /\bimport\s*\(\s*['"]([^'"\n]+)['"]\s*\)/g;

function withoutComments(text) {
  return text.replace(/\/\*[\s\S]*?\*\//g, '').replace(/^\s*\/\/.*$/gm, '');
}

// Module name (relative to the source folder, "/" separated) to the names of
// the modules it imports; imports of other kinds of file (the style sheet)
// and of packages are left out.
export function importGraph(files) {
  const graph = new Map();
  for (const [name, text] of files) {
    const targets = new Set();
    const body = withoutComments(text);
    for (const pattern of [STATIC, DYNAMIC]) {
      for (const m of body.matchAll(pattern)) {
        const spec = m[1];
        if (!spec.startsWith('.') || !spec.endsWith('.js')) continue;
        targets.add(posix.normalize(posix.join(posix.dirname(name), spec)));
      }
    }
    graph.set(name, [...targets].sort());
  }
  return graph;
}

// The first circle found, as the list of modules round it with the first
// repeated at the end, or null.
export function findCycle(graph) {
  const done = new Set();
  const path = [];
  const onPath = new Set();
  const visit = (name) => {
    if (onPath.has(name)) return [...path.slice(path.indexOf(name)), name];
    if (done.has(name) || !graph.has(name)) return null;
    path.push(name);
    onPath.add(name);
    for (const next of graph.get(name)) {
      const found = visit(next);
      if (found) return found;
    }
    path.pop();
    onPath.delete(name);
    done.add(name);
    return null;
  };
  for (const name of [...graph.keys()].sort()) {
    const found = visit(name);
    if (found) return found;
  }
  return null;
}

function sourceFiles(dir) {
  const out = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) out.push(...sourceFiles(path));
    else if (entry.name.endsWith('.js')) out.push(path);
  }
  return out;
}

describe('module imports', () => {
  it('finds a circle through every form of import', () => {
    const cases = [
      ['named, over lines', { 'a.js': "import {\n  x,\n  y,\n} from './b.js';", 'b.js': "import { a } from './a.js';" }],
      ['side effect', { 'a.js': "import './b.js';", 'b.js': "import * as a from './a.js';" }],
      ['re-export', { 'a.js': "export { b } from './b.js';", 'b.js': "export * from './c.js';",
        'c.js': "import a from './a.js';" }],
      ['dynamic', { 'a.js': "const b = await import('./b.js');", 'b.js': "import { a } from './a.js';" }],
      ['through a folder', { 'a.js': "import { b } from './sub/b.js';", 'sub/b.js': "import { a } from '../a.js';" }],
      ['onto itself', { 'a.js': "import { a } from './a.js';" }],
    ];
    for (const [name, files] of cases) {
      const cycle = findCycle(importGraph(Object.entries(files)));
      assert.ok(cycle && cycle[0] === cycle[cycle.length - 1], name);
    }
    const clean = { 'a.js': "import { b } from './b.js';\n// import { a } from './a.js';",
      'b.js': "import './style.css';\nimport { c } from 'pkg';\n/* import { a } from './a.js'; */" };
    assert.equal(findCycle(importGraph(Object.entries(clean))), null);
  });

  it('of ui/src form no circle', () => {
    const files = sourceFiles(SRC).map((path) => [relative(SRC, path).split('\\').join('/'),
      readFileSync(path, 'utf8')]);
    const graph = importGraph(files);
    assert.ok(graph.get('main.js').length > 0, 'the entry module imports others');
    for (const [name, targets] of graph) {
      for (const target of targets) assert.ok(graph.has(target), `${name} imports ${target}, which is missing`);
    }
    const cycle = findCycle(graph);
    assert.equal(cycle && cycle.join(' → '), null);
  });
});
