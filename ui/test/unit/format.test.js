import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import {
  breakablePath, channelLabel, cssUrl, escapeHtml, formatBuild, formatSize, httpsOnly, renderMarkdown,
} from '../../src/format.js';

describe('formatSize', () => {
  const cases = [
    [0, '1 KB'], [499, '1 KB'], [500, '1 KB'], [1499, '1 KB'], [1500, '2 KB'], [12345, '12 KB'],
    [999499, '999 KB'], [999500, '1000 KB'], [999999, '1000 KB'], [1000000, '1 MB'], [1499999, '1 MB'],
    [1500000, '2 MB'], [340000000, '340 MB'], [999999999, '1000 MB'], [1000000000, '1.00 GB'],
    [1250000000, '1.25 GB'], [1255000000, '1.26 GB'], [1254999999, '1.25 GB'], [1005000000, '1.01 GB'],
    [12345678901, '12.35 GB'], [9994999999, '9.99 GB'], [9995000000, '10.00 GB'],
  ];
  for (const [bytes, text] of cases) {
    it(`${bytes} bytes is ${text}`, () => assert.equal(formatSize(bytes), text));
  }
});

describe('formatBuild', () => {
  const cases = [
    ['tv-20250314', 'en-GB', 'build of 14 Mar 2025'],
    ['tv-20250314', 'en-US', 'build of Mar 14, 2025'],
    ['20250314b-hotfix', 'en-GB', 'build of 14 Mar 2025 (b)'],
    ['x20250314-hotfix', 'en-GB', 'build of 14 Mar 2025'],
    ['tv-20250314b', 'en-GB', 'build of 14 Mar 2025 (b)'],
    ['1234520250314', 'en-GB', 'build of 14 Mar 2025'],
    ['tv-20251301', 'en-GB', 'build of 1 Jan 2026'],
    ['tv-20250230', 'en-GB', 'build of 2 Mar 2025'],
    ['tv-20250314B', 'en-GB', 'tv-20250314B'],
    ['tv-20250314-HOT', 'en-GB', 'tv-20250314-HOT'],
    ['tv-20250314-rc1', 'en-GB', 'tv-20250314-rc1'],
    ['tv-2025031', 'en-GB', 'tv-2025031'],
    ['tv-20250314bc', 'en-GB', 'tv-20250314bc'],
    ['tv-20250314-', 'en-GB', 'tv-20250314-'],
    ['', 'en-GB', ''],
  ];
  for (const [id, locale, text] of cases) {
    it(`${id || '(empty)'} in ${locale}`, () => assert.equal(formatBuild(id, locale), text));
  }
});

describe('channelLabel', () => {
  const gv = { game: { channels: [{ id: 'release', label: 'Release' }, { id: 'beta' }, { id: 'beta', label: 'Second' }] } };
  const cases = [
    [gv, 'release', 'Release'],
    [gv, 'beta', 'beta'],
    [gv, 'nightly', 'nightly'],
    [{ game: { channels: [] } }, 'release', 'release'],
  ];
  for (const [view, id, text] of cases) {
    it(`${id} gives ${text}`, () => assert.equal(channelLabel(view, id), text));
  }
});

describe('escapeHtml', () => {
  const cases = [
    [undefined, ''], [null, ''], [5, '5'], [0, '0'], [false, 'false'],
    ['<img src=x onerror="alert(1)">', '&lt;img src=x onerror=&quot;alert(1)&quot;&gt;'],
    ["Tom & Jerry's", 'Tom &amp; Jerry&#39;s'],
    ['&amp;', '&amp;amp;'],
  ];
  for (const [value, text] of cases) {
    it(`${String(value)} gives ${text}`, () => assert.equal(escapeHtml(value), text));
  }
});

describe('breakablePath and httpsOnly', () => {
  it('breaks folders after each separator and mail before the @', () => {
    assert.equal(breakablePath('/home/a b'), '/<wbr>home/<wbr>a b');
    assert.equal(breakablePath('C:\\Games\\X'), 'C:\\<wbr>Games\\<wbr>X');
    assert.equal(breakablePath('wren@mail@example.com'), 'wren<wbr>@mail@example.com');
    assert.equal(breakablePath('<b>/x'), '&lt;b&gt;/<wbr>x');
  });
  const cases = [
    ['https://art.example/a.png', 'https://art.example/a.png'],
    ['HTTPS://art.example/a.png', null], ['http://art.example/a.png', null],
    ['data:image/png;base64,AA', null], [undefined, null], [42, null], [{}, null],
  ];
  for (const [value, result] of cases) {
    it(`httpsOnly(${String(value)})`, () => assert.equal(httpsOnly(value), result));
  }
});

describe('cssUrl', () => {
  it('quotes the address so none of its characters can end the value', () => {
    assert.equal(cssUrl('https://a.example/x.png'), 'url("https://a.example/x.png")');
    assert.equal(cssUrl('https://a.example/x.png"); color: red; x("'),
      'url("https://a.example/x.png\\"); color: red; x(\\"")');
    assert.equal(cssUrl('https://a/\\"\n'), 'url("https://a/\\\\\\"\\a ")');
  });
});

describe('renderMarkdown', () => {
  const cases = [
    ['plain line', 'Hello', '<p>Hello</p>'],
    ['heading with apostrophe', "## What's new", '<h3>What&#39;s new</h3>'],
    ['any number of hashes', '###### Deep', '<h3>Deep</h3>'],
    ['seven hashes are a paragraph', '####### x', '<p>####### x</p>'],
    ['hash without space', '#Tag', '<p>#Tag</p>'],
    ['italic item', '- *word*', '<ul><li><em>word</em></li></ul>'],
    ['star item', '* one\n* two', '<ul><li>one</li><li>two</li></ul>'],
    ['indented item', '   - x', '<ul><li>x</li></ul>'],
    ['blank line splits lists', '- a\n\n- b', '<ul><li>a</li></ul><ul><li>b</li></ul>'],
    ['text line closes a list', '- a\nb', '<ul><li>a</li></ul><p>b</p>'],
    ['arithmetic stays', '2 * 3 * 4', '<p>2 * 3 * 4</p>'],
    ['strong', 'a **bold** b', '<p>a <strong>bold</strong> b</p>'],
    ['strong then em', '**a** and *b*', '<p><strong>a</strong> and <em>b</em></p>'],
    ['code', 'run `x<y`', '<p>run <code>x&lt;y</code></p>'],
    ['stars inside code still style', '`**a**`', '<p><code><strong>a</strong></code></p>'],
    ['https link keeps text', 'see [the notes](https://x.example/a)', '<p>see the notes</p>'],
    ['http link keeps text', '[here](http://x.example)', '<p>here</p>'],
    ['ftp link as typed', '[f](ftp://x)', '<p>[f](ftp://x)</p>'],
    ['mailto link as typed', '[m](mailto:a@b)', '<p>[m](mailto:a@b)</p>'],
    ['markup shows as text', '<script>alert(1)</script>', '<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>'],
    ['img onerror as text', '- <img src=x onerror=alert(1)>', '<ul><li>&lt;img src=x onerror=alert(1)&gt;</li></ul>'],
    ['crlf and trailing space', 'a  \r\nb\r\n', '<p>a</p><p>b</p>'],
    ['leading space kept in paragraph', '  indented', '<p>  indented</p>'],
    ['ordered list is a paragraph', '1. first', '<p>1. first</p>'],
    ['plus item is a paragraph', '+ x', '<p>+ x</p>'],
    ['quote is a paragraph', '> q', '<p>&gt; q</p>'],
    ['empty', '', ''],
    ['dash alone', '-', '<p>-</p>'],
  ];
  for (const [name, input, html] of cases) {
    it(name, () => assert.equal(renderMarkdown(input), html));
  }
});
