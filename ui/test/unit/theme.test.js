import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { fontName, fontStylesheetUrl, isColour, planTheme, prepareMark } from '../../src/theme-rules.js';

const BRANDING = {
  colors: { bg: '#121315', panel: '#1b1c1f', text: '#ece6d8', accent: '#c9a24a', accentInk: '#1a1406',
    highlight: '#e2c27a', parchment: '#ece6d8', parchmentInk: '#2b2418' },
  fonts: { heading: 'Fraunces', body: 'Inter' },
};

describe('colour and font checks', () => {
  const colours = [
    ['#AABBCC', true], ['#aabbcc', true], ['#abc', false], ['aabbcc', false], ['#aabbccdd', false],
    ['rgb(1,2,3)', false], ['red', false], ['#aabbc g', false], ['#aabbcc;', false], [null, false], [7, false],
  ];
  for (const [value, ok] of colours) {
    it(`colour ${String(value)} ${ok ? 'passes' : 'is ignored'}`, () => assert.equal(isColour(value), ok));
  }
  const fonts = [
    ['Inter', 'Inter'], ['Open Sans 2', 'Open Sans 2'], ['A'.repeat(40), 'A'.repeat(40)],
    ['A'.repeat(41), null], ['', null], ['Noto-Sans', null], ['A+B', null], ['x");}', null], [undefined, null],
  ];
  for (const [value, result] of fonts) {
    it(`font ${String(value).slice(0, 12)}`, () => assert.equal(fontName(value), result));
  }
});

describe('planTheme', () => {
  it('with the branding alone sets its colours and fonts and asks for two families', () => {
    const { variables, requests } = planTheme(BRANDING, undefined);
    const map = Object.fromEntries(variables);
    assert.equal(map['--bg'], '#121315');
    assert.equal(map['--parchment-ink'], '#2b2418');
    assert.equal(map['--font-heading'], '"Fraunces", Georgia, serif');
    assert.equal(map['--font-body'], '"Inter", "Segoe UI", system-ui, sans-serif');
    assert.equal(map['--font-hand'], '"Segoe Print", cursive');
    assert.deepEqual(requests, ['family=Fraunces:opsz,wght@9..144,500;9..144,600', 'family=Inter:wght@400;500;600']);
    assert.equal(fontStylesheetUrl(requests), 'https://fonts.googleapis.com/css2?family=Fraunces:opsz,wght@9..144,500;'
      + '9..144,600&family=Inter:wght@400;500;600&display=swap');
  });

  it('lays a game theme over the branding key by key', () => {
    const { variables } = planTheme(BRANDING, { colors: { accent: '#FF0000' } });
    const map = Object.fromEntries(variables);
    assert.equal(map['--accent'], '#FF0000');
    assert.equal(map['--panel'], '#1b1c1f');
    assert.equal(variables.filter(([k]) => !k.startsWith('--font')).length, 8);
  });

  it('leaves a variable alone when the value that wins is not a colour', () => {
    const { variables } = planTheme(BRANDING, { colors: { panel: 'blue', bg: '#12' } });
    const keys = variables.map(([k]) => k);
    assert.ok(!keys.includes('--panel') && !keys.includes('--bg'));
    assert.equal(Object.fromEntries(variables)['--text'], '#ece6d8');
  });

  it('leaves out a colour that neither source gives validly', () => {
    const { variables } = planTheme({ colors: { bg: 'url(x)' } }, null);
    assert.deepEqual(variables.map(([k]) => k), ['--font-heading', '--font-body', '--font-hand']);
  });

  it('asks for a two-word heading font in its weights form, spaces encoded', () => {
    const { requests } = planTheme(BRANDING, { fonts: { heading: 'Playfair Display', hand: 'Kalam' } });
    assert.deepEqual(requests, ['family=Playfair%20Display:opsz,wght@9..144,500;9..144,600',
      'family=Inter:wght@400;500;600', 'family=Kalam']);
    assert.equal(fontStylesheetUrl(requests), 'https://fonts.googleapis.com/css2?family=Playfair%20Display:wght@500;600'
      + '&family=Inter:wght@400;500;600&family=Kalam&display=swap');
  });

  it('keeps the optical-size axis for a family whose name begins with Fraunces', () => {
    assert.equal(fontStylesheetUrl(['family=Fraunces%20Soft:opsz,wght@9..144,500;9..144,600']),
      'https://fonts.googleapis.com/css2?family=Fraunces%20Soft:opsz,wght@9..144,500;9..144,600&display=swap');
  });

  it('treats an invalid font name as absent', () => {
    const { variables, requests } = planTheme({ fonts: { heading: 'x".evil{', body: 'A'.repeat(41) } }, null);
    assert.deepEqual(requests, []);
    assert.equal(Object.fromEntries(variables)['--font-heading'], 'Georgia, serif');
  });

  it('accepts themes that are not objects', () => {
    assert.equal(planTheme(null, 'text').requests.length, 0);
    assert.equal(planTheme({ colors: [1], fonts: 'Inter' }, []).variables.length, 3);
  });
});

describe('prepareMark', () => {
  it('hides the mark from assistive technology and lets it follow the text colour', () => {
    const out = prepareMark('<svg role="img"><path fill="#c9a24a"/><path fill="#c9a24a"/></svg>');
    assert.equal(out, '<svg aria-hidden="true" role="img"><path fill="currentColor"/><path fill="currentColor"/></svg>');
  });
});
