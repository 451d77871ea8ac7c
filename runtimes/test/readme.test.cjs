'use strict';
// Runs the example of the README's quorrel section and compares what it prints.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

test('the README example runs and prints what the README says', () => {
  const readme = fs.readFileSync(path.join(__dirname, '..', '..', 'README.md'), 'utf8');
  const at = readme.indexOf('<!-- quorrel example -->');
  assert.ok(at >= 0, 'the README marks its quorrel example');
  const blocks = [...readme.slice(at).matchAll(/```(js|text)\n([\s\S]*?)```/g)];
  assert.equal(blocks[0][1], 'js');
  assert.equal(blocks[1][1], 'text');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quorrel-readme-'));
  try {
    const script = path.join(dir, 'example.cjs');
    fs.writeFileSync(script, blocks[0][2]);
    const out = execFileSync(process.execPath, [script], { encoding: 'utf8', env: process.env });
    assert.equal(out, blocks[1][2]);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
