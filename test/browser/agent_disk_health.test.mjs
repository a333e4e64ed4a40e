// Drive health on the agent's page, end to end: kovrad runs a stand-in smartctl that answers for this
// machine's disks with a failing record (or a healthy one); the disk panel shows the verdict and the
// health rows, the summary's observations name the drive, and the guard's alert is in the drawer.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdirSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, newPage, startAgent, consoleErrors, screenshot, removeDir, tempDir } from './lib/harness.mjs';

const FIXTURES = fileURLToPath(new URL('../agent/platform/fixtures/smartctl', import.meta.url));

// The whole disks kovrad lists on this machine, each given the recorded answer `file`.
function answers(file) {
  const dir = tempDir('kovra-smart-');
  const disks = readdirSync('/sys/block').filter((n) => existsSync(`/sys/block/${n}/device`) && existsSync(`/dev/${n}`));
  assert.ok(disks.length > 0, 'this machine has no disk with a device node');
  mkdirSync(dir, { recursive: true });
  for (const d of disks) copyFileSync(path.join(FIXTURES, file), path.join(dir, `${d}.json`));
  return { dir, disks };
}

async function agentWith(file, name) {
  const a = answers(file);
  const agent = await startAgent({ name, env: { KOVRA_SMART_ANSWERS: a.dir }, conf: `smartctl = ${FIXTURES}/smartctl\n`,
    extraArgs: process.env.KOVRA_AGENT_WEB_DIR ? ['--web-dir', process.env.KOVRA_AGENT_WEB_DIR] : [] });
  return { agent, answers: a };
}

describe('drive health on the page', () => {
  let failing;
  let healthy;
  let browser;
  before(async () => {
    failing = await agentWith('nvme_worn.json', 'beta');
    healthy = await agentWith('nvme_healthy.json', 'gama');
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    for (const x of [failing, healthy]) {
      await x?.agent.stop();
      if (x) {
        removeDir(x.agent.dir);
        removeDir(x.answers.dir);
      }
    }
  });

  test('a failing drive: verdict, health rows, observation and its alert in the drawer', async () => {
    const page = await newPage(browser);
    await page.goto(failing.agent.url + '#/m/0/disk');
    const verdict = page.locator('.health .verdict').first();
    await verdict.waitFor();
    await page.waitForFunction(() => /se defectează/.test(document.querySelector('.health .verdict')?.textContent || ''));
    assert.match(await verdict.getAttribute('class'), /red/);
    const panel = page.locator('section.panel', { has: page.locator('.health') }).first();
    const rows = await panel.locator('.health dt').allTextContents();
    for (const want of ['Autoevaluare', 'Uzură', 'Rezervă', 'Avertisment critic', 'Erori de mediu', 'Ore de funcționare'])
      assert.ok(rows.includes(want), `${want} in ${rows}`);
    assert.match(await panel.locator('.health .note').textContent(), /rezerva sub prag/);
    assert.match(await panel.locator('.health').textContent(), /EȘUATĂ/);
    await screenshot(page, 'agent-disk-failing-1366');

    await page.goto(failing.agent.url + '#/m/0/rez');
    await page.locator('.insights li.lvl-crit', { hasText: 'se defectează' }).first().waitFor();

    await page.locator('#alertcount').waitFor({ timeout: 15000 });
    await page.locator('#alertbtn').click();
    const alert = page.locator('#alertdrawer .alert', { hasText: 'rezerva sub prag' });
    await alert.first().waitFor();
    assert.equal(await alert.count(), failing.answers.disks.length, 'one alert per drive');
    assert.match(await alert.first().textContent(), /Fă o copie de siguranță/);
    await screenshot(page, 'agent-disk-failing-alerts-1366');
    assert.deepEqual(consoleErrors(page), []);
    await page.context().close();

    const phone = await newPage(browser, { width: 390, height: 844 });
    await phone.goto(failing.agent.url + '#/m/0/disk');
    await phone.waitForFunction(() => /se defectează/.test(document.querySelector('.health .verdict')?.textContent || ''));
    // Nothing sticks out of the phone's width.
    const wide = await phone.evaluate(() => document.documentElement.scrollWidth);
    assert.ok(wide <= 390, `page is ${wide} px wide`);
    await screenshot(phone, 'agent-disk-failing-390');
    await phone.context().close();
  });

  test('a healthy drive: a plain verdict and the rows folded away', async () => {
    for (const [viewport, name] of [[{ width: 1366, height: 768 }, 'agent-disk-healthy-1366'], [{ width: 390, height: 844 }, 'agent-disk-healthy-390']]) {
      const page = await newPage(browser, viewport);
      await page.goto(healthy.agent.url + '#/m/0/disk');
      await page.waitForFunction(() => /Sănătate: bună/.test(document.querySelector('.health .verdict')?.textContent || ''));
      assert.match(await page.locator('.health .verdict').first().getAttribute('class'), /green/);
      assert.equal(await page.locator('.health details[open]').count(), 0);
      await screenshot(page, name);
      assert.deepEqual(consoleErrors(page), []);
      await page.context().close();
    }
  });
});
