// The set-up the GUI test files share: a virtual display and the program in a WebDriver session
// on a home of its own, started before the file's (or suite's) tests and stopped after them.
// With `gateway` the program runs the real bundled gateway: the file must run in a network
// namespace of its own (tools/test.d/gui.sh runs every file so); its port must be free before,
// and is free again after (the gateway lives in the program's pid namespace and ends with it).
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { Display, GATEWAY_PORT, assertOwnNetwork, gatewayEnv, makeHome, portOpen, waitFor } from './desktop.mjs';
import { startSession } from './webdriver.mjs';

// `home` makes the home when the set-up runs; `program` is a launcher in place of the built
// executable. The file's own set-up goes in `prepare` (before the program starts: stand-ins the
// home may need), `started`, `stopping` and `stopped`: node 20 runs a file's before hooks side
// by side, so one hook runs them in order.
export function useProgram({
  home = makeHome, gateway = false, env = {}, program: launcher,
  prepare = async () => {}, started = async () => {}, stopping = async () => {}, stopped = async () => {},
} = {}) {
  const display = new Display();
  const program = {
    display,
    home: null,
    session: null,
    // The session's driver, usable from module level before the session exists.
    driver: new Proxy({}, {
      get(_, name) {
        const driver = program.session?.driver;
        if (!driver) throw new Error('the program is not started yet');
        const value = driver[name];
        return typeof value === 'function' ? value.bind(driver) : value;
      },
    }),
    output: () => program.session?.output() ?? '',
    // The bundled gateway's own log, as the program keeps it.
    gatewayLog: () => {
      const file = program.home && path.join(program.home, '.pelmar/logs/gateway.log');
      return file && existsSync(file) ? readFileSync(file, 'utf8') : '';
    },
    // A test body whose failure carries the program's output and the gateway's log.
    withOutput: (run) => async (...args) => {
      try {
        return await run(...args);
      } catch (error) {
        error.message += `\n--- program output (tail) ---\n${program.output().slice(-30000)}`;
        if (gateway) error.message += `\n--- gateway.log (tail) ---\n${program.gatewayLog().slice(-20000)}`;
        throw error;
      }
    },
  };
  before(async () => {
    if (gateway) assertOwnNetwork();
    if (gateway) assert.equal(await portOpen(GATEWAY_PORT), false, `port ${GATEWAY_PORT} is already taken; stop what holds it`);
    await prepare();
    await display.start();
    program.home = home();
    program.session = await startSession(display, {
      home: program.home,
      env: { ...(gateway ? gatewayEnv(program.home) : {}), ...env },
      program: launcher,
    });
    await started();
  });
  after(async () => {
    // A program that ended on its own with a failure leaves its output for the failing tests.
    const codeFile = program.session?.recorder.codeFile;
    if (codeFile && existsSync(codeFile) && readFileSync(codeFile, 'utf8').trim() !== '0') {
      process.stderr.write(`the program ended with code ${readFileSync(codeFile, 'utf8').trim()}; its output:\n${program.output()}\n`);
    }
    await stopping();
    await program.session?.stop();
    await display.stop();
    await stopped();
    if (gateway) await waitFor(async () => !(await portOpen(GATEWAY_PORT)), `port ${GATEWAY_PORT} to be free again`, 15000);
  });
  return program;
}
