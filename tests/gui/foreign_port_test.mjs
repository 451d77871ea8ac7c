// Another local user's program holds the gateway's port when the program starts: the program
// starts no gateway of its own, sends that program nothing (the token least of all), and the
// window's gateway indicator says why it is offline.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { GATEWAY_PORT, makeGatewayHome, waitFor } from './desktop.mjs';
import { useProgram } from './fixture.mjs';

// A listener on 127.0.0.1:18789 that runs as nobody and reports every connection it gets.
let holder;
let connections = 0;
async function startForeignHolder() {
  const script = `require('net').createServer((s) => { console.log('connection'); s.on('data', () => console.log('data')); })
    .listen(${GATEWAY_PORT}, '127.0.0.1', () => console.log('listening'));`;
  holder = spawn('setpriv', ['--reuid=65534', '--regid=65534', '--clear-groups', process.execPath, '-e', script],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  let output = '';
  holder.stdout.on('data', (chunk) => {
    output += chunk;
    connections = output.split('connection').length - 1;
  });
  await waitFor(() => output.includes('listening'), 'the other user\'s listener to listen', 20000);
}
function stopForeignHolder() {
  if (!holder || holder.exitCode !== null || holder.signalCode !== null) return Promise.resolve();
  const ended = new Promise((resolve) => holder.once('exit', resolve));
  holder.kill('SIGKILL');
  return ended;
}

const program = useProgram({
  home: makeGatewayHome,
  gateway: true,
  prepare: startForeignHolder,
  // Before the fixture waits for the port to be free again.
  stopped: stopForeignHolder,
});
const { driver } = program;

const shownError = async () => driver.execute(
  `const error = document.querySelector('[data-testid="gateway-error"]');
   return error ? error.textContent : '';`,
);

test('a port held by another user\'s program is left alone and named in the window', program.withOutput(async () => {
  const refused = `port ${GATEWAY_PORT} is held by another user's program`;
  assert.equal(await waitFor(async () => (await shownError()) === refused && refused, 'the indicator to name the holder', 120000), refused);
  assert.equal(await driver.execute(`return document.querySelector('#gateway-status').dataset.state;`), 'error');
  assert.equal(connections, 0, 'the other user\'s program was spoken to');
  assert.equal(holder.exitCode, null, 'the other user\'s program was ended');
  assert.doesNotMatch(program.output(), /spawning bundled gateway/);
  assert.match(program.output(), new RegExp(`ensure_gateway_running: ${refused}; the gateway is not started`));
}));
