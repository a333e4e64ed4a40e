// The agent's page driving a real kovra-gpu through the agent's relay, and showing the results
// kovra-gpu leaves in its data directory.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser, newPage, startAgent, startTester, freePort, tempDir, removeDir, consoleErrors, screenshot,
  BUILD } from './lib/harness.mjs';

const web = process.env.KOVRA_AGENT_WEB_DIR ? ['--web-dir', process.env.KOVRA_AGENT_WEB_DIR] : [];
const testerData = (home) => path.join(home, 'Library', 'Application Support', 'KovraGPU');

test('processor test started, followed and stopped through the agent', async () => {
  const home = tempDir('kovra-agent-');
  const tport = await freePort();
  const agent = await startAgent({ name: 'alfa', stateDir: home, env: { KOVRA_TESTER_PORT: String(tport) }, extraArgs: web });
  const browser = await launchBrowser();
  let tester;
  try {
    const page = await newPage(browser);
    const infoStarts = [];
    page.on('request', (r) => { if (r.url().includes('/api/gputest/info?start=1')) infoStarts.push(r.headers()['x-kovra']); });
    page.on('dialog', (d) => d.accept());
    await page.goto(agent.url + '#/m/0/cpu');
    const box = page.locator('.tests[data-box="cpu"]');
    await box.getByRole('button', { name: 'Arată lista de teste' }).waitFor();
    mkdirSync(testerData(home), { recursive: true });
    tester = await startTester({ port: tport, dataDir: testerData(home) });
    await box.getByRole('button', { name: 'Arată lista de teste' }).click();
    await box.locator('input[data-test="c_stress"]').waitFor({ timeout: 30000 });
    assert.deepEqual(infoStarts, ['kovra-local-1']);
    assert.equal(await box.locator('input[data-test="ai_cpu"]').isChecked(), true);
    await box.locator('input[data-test="ai_cpu"]').uncheck();
    assert.equal(await page.evaluate(() => localStorage.getItem('kovra-tl-cpu')), '["c_stress"]');
    assert.match(await box.locator('.ttotal').textContent(), /^Bifate: 1 teste, ~3 min$/);
    await box.getByRole('button', { name: /Testele bifate/ }).click();
    await box.locator('.progress').waitFor({ timeout: 30000 });
    await box.locator('.progress .ptext', { hasText: 'Pasul 1 din 1' }).waitFor({ timeout: 30000 });
    assert.match(await box.locator('.progress .ptext').textContent(), /Procesor: stres toate nucleele · mai durează ~\d+ (s|min)/);
    assert.equal(await box.locator('.progress a').getAttribute('href'), 'http://localhost:7880/');
    assert.equal(await box.locator('.progress a').textContent(), 'detalii în Kovra GPU');
    await box.getByRole('button', { name: /Oprește testul/ }).click();
    await box.locator('.progress').waitFor({ state: 'detached', timeout: 30000 });
    // A refusal from the agent is shown with its reason.
    await page.route('**/api/gputest/start?**', (r) => r.fulfill({ status: 200, contentType: 'application/json',
      body: '{"ok":false,"error":"testul nu a pornit (poate rulează deja unul)"}' }));
    await box.getByRole('button', { name: /Toate testele/ }).click();
    await box.locator('.red', { hasText: 'Nu a pornit: ' }).waitFor();
    assert.equal(await box.locator('p.red').last().textContent(), 'Nu a pornit: testul nu a pornit (poate rulează deja unul)');
    assert.deepEqual(consoleErrors(page), []);
  } finally {
    await browser.close();
    await agent.stop();
    await tester?.stop();
    removeDir(home);
  }
});

test('results in the tester data directory: the red core, RAM errors, reset', async () => {
  const home = tempDir('kovra-agent-');
  const dir = testerData(home);
  mkdirSync(dir, { recursive: true });
  const now = Date.now() / 1000;
  writeFileSync(path.join(dir, 'smmap.txt'), '# harta\n12 Xid (PCI:0000:01:00): 13, Graphics SM Warp Exception on (GPC 0, TPC 2, SM 1)\n' +
    '3 Xid (PCI:0000:01:00): 13, Graphics SM Warp Exception on (GPC 1, TPC 0, SM 0)\n');
  writeFileSync(path.join(dir, 'cores.jsonl'),
    JSON.stringify({ t: now - 300, src: 'run', run: 'r1', sm: 12, kind: 'mismatch', n: 7, test: 'Tensor cores', clk: -1, temp: -1, power: -1 }) + '\n' +
    JSON.stringify({ t: now - 200, src: 'run', run: 'r1', dev: 'ram', kind: 'ram', n: 3, test: 'RAM: 2 treceri', path: '', msg: 'erori la verificarea memoriei' }) + '\n' +
    JSON.stringify({ t: now - 100, src: 'run', run: 'r1', dev: 'cpu', cpu: 0, kind: 'mismatch', n: 2, test: 'Procesor: stres toate nucleele' }) + '\n');
  writeFileSync(path.join(dir, 'results.jsonl'),
    JSON.stringify({ t: now - 200, run: 'r1', step: 'RAM: 2 treceri', r: { ev: 'result', kind: 'ram', errors: 3, write_gbps: 9.5, verify_gbps: 8.25 } }) + '\n');
  const tport = await freePort();  // no tester here
  const agent = await startAgent({ name: 'alfa', stateDir: home, extraArgs: web,
    env: { KOVRA_NVML_LIB: path.join(BUILD, 'libkovra-simnvml.so'), KOVRA_TESTER_PORT: String(tport) } });
  const browser = await launchBrowser();
  try {
    const page = await newPage(browser);
    page.on('dialog', (d) => d.accept());
    await page.goto(agent.url + '#/m/0/gpu');
    await page.locator('.coregrid .core[data-sm="12"]').waitFor();
    assert.equal(await page.locator('.core.bad').count(), 1);
    assert.equal(await page.locator('.core.bad').getAttribute('data-sm'), '12');
    assert.match(await page.locator('.cores .badlist').textContent(), /SM 12 \(GPC0 \/ TPC2 \/ SM1\): 7 erori/);
    assert.match(await page.locator('.cores h3').textContent(), /1 nouă/);
    await screenshot(page, 'agent-gpu-1366');
    await page.locator('.cores').getByRole('button', { name: 'Reset' }).click();
    await page.locator('.cores .green', { hasText: 'Nicio eroare' }).waitFor();
    assert.equal(await page.locator('.core.bad').count(), 0);

    // The processor: the thread with errors in the tester's records and among the agent's cores (never
    // blocked here: this machine's processors are real).
    await page.goto(agent.url + '#/m/0/cpu');
    await page.locator('.cpucores .cc.bad').waitFor();
    assert.match(await page.locator('.cpucores .cc.bad').textContent(), /^CPU 0 · 1 erori/);
    assert.match(await page.locator('.panel', { hasText: 'Rezultatele testelor de procesor' }).textContent(), /Firul 0: 2 erori/);

    await page.goto(agent.url + '#/m/0/ram');
    const ram = page.locator('.panel', { hasText: 'Rezultatele testelor de RAM' });
    await ram.locator('.results li').waitFor();
    assert.match(await ram.textContent(), /3 erori · scriere 9\.50 GB\/s · verificare 8\.25 GB\/s/);
    await ram.getByRole('button', { name: 'Reset' }).click();
    await ram.locator('.empty', { hasText: 'Niciun rezultat' }).waitFor();
    assert.deepEqual(consoleErrors(page), []);
  } finally {
    await browser.close();
    await agent.stop();
    removeDir(home);
  }
});
