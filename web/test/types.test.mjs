// The kelu-codec package's TypeScript declarations, compiled with tsc
// --strict against a use of every export (bindings/js/test/types/usage.ts).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const tsc = fileURLToPath(new URL('../node_modules/typescript/bin/tsc', import.meta.url));
const project = fileURLToPath(new URL('../../bindings/js/test/types/tsconfig.json', import.meta.url));

test('the declarations compile against a use of every export', {
  skip: !existsSync(tsc) && 'typescript not found (npm ci in web/)',
}, () => {
  const run = spawnSync(process.execPath, [tsc, '-p', project], { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stdout + run.stderr);
});
