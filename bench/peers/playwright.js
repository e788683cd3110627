// Playwright's core package on the workloads of ./dev bench, attached over
// CDP to the browser the runner started, through its public API only.
'use strict';

const { chromium } = require('playwright-core');
const {
  measure, collector, greeting, main, tabs, tabCount, bigCapture, typing, listLength, wideCount,
  heavyLength,
} = require('./common');

const workloads = {
  async evaluate(page, options) {
    await measure(options, async () => {
      for (let i = 0; i < options.n; i++) {
        const value = await page.evaluate('1+1');
        if (value !== 2) throw new Error(`1+1 gave ${value}`);
      }
    });
  },

  async navigate(page, options) {
    let k = 0;
    await measure(options, async () => {
      for (let i = 0; i < options.n; i++) {
        await page.goto(`${options.server}/plain?i=${k++}`, { waitUntil: 'load' });
      }
    });
  },

  async many(page, options) {
    let k = 0;
    await measure(options, async () => {
      for (let i = 0; i < options.n; i++) {
        await page.goto(`${options.server}/many?i=${k++}`, { waitUntil: 'load' });
      }
    });
  },

  async tabs(page, options, open) {
    const pages = [page];
    while (pages.length < tabCount) pages.push(await open());
    await tabs(options, pages, (p) => p.evaluate('1+1'));
    for (const other of pages.slice(1)) await other.close();
  },

  async bigjson(page, options) {
    await bigCapture(page, options, (response) => response.body().then((body) => body.toString('utf8')));
  },

  async capture(page, options) {
    await measure(options, async (run) => {
      const { done, onResponse } = collector(options.n, run, (response) =>
        response.body().then((body) => body.toString('utf8')));
      const listener = (response) => onResponse(response, response.url());
      page.on('response', listener);
      try {
        await page.goto(`${options.server}/fetch?count=${options.n}&run=${run}`);
        await done;
      } finally {
        page.off('response', listener);
      }
    });
  },

  async element(page, options) {
    await page.goto(`${options.server}/plain?i=element`, { waitUntil: 'load' });
    await measure(options, async () => {
      for (let i = 0; i < options.n; i++) {
        const text = await page.locator('#greeting').textContent();
        if (text !== greeting) throw new Error(`the text read ${text}`);
      }
    });
  },

  async list(page, options) {
    await page.goto(`${options.server}/many?i=list`, { waitUntil: 'load' });
    // One operation is one item read: ceil(n / listLength) listings.
    await measure(options, async () => {
      for (let i = 0; i < options.n; i += listLength) {
        const items = await page.locator('li').all();
        if (items.length !== listLength) throw new Error(`the list held ${items.length} items`);
        for (let k = 0; k < items.length; k++) {
          const text = await items[k].textContent();
          if (text !== `item ${k}`) throw new Error(`an item read ${text}`);
        }
      }
    });
  },

  async wide(page, options) {
    await page.goto(`${options.server}/wide?i=wide`, { waitUntil: 'load' });
    await measure(options, async () => {
      for (let i = 0; i < options.n; i++) {
        const all = await page.$$('.wide');
        if (all.length !== wideCount) throw new Error(`the list held ${all.length} elements`);
        await Promise.all(all.map((element) => element.dispose()));
      }
    });
  },

  async bigattr(page, options) {
    await page.goto(`${options.server}/bigattr?i=bigattr`, { waitUntil: 'load' });
    await measure(options, async () => {
      for (let i = 0; i < options.n; i++) {
        const value = await page.locator('#big').getAttribute('data-heavy');
        if (value.length !== heavyLength) throw new Error(`the attribute read ${value.length}`);
      }
    });
  },

  async rect(page, options) {
    await page.goto(`${options.server}/plain?i=rect`, { waitUntil: 'load' });
    const handle = await page.$('#greeting');
    await measure(options, async () => {
      for (let i = 0; i < options.n; i++) {
        const box = await handle.boundingBox();
        if (!(box && box.height > 0)) throw new Error('the box read no height');
      }
    });
    await handle.dispose();
  },

  async type(page, options) {
    await typing(page, options, (text) => page.keyboard.type(text));
  },
};

main(async (options) => {
  const workload = workloads[options.workload];
  if (!workload) throw new Error(`no workload ${options.workload}`);
  const browser = await chromium.connectOverCDP(options.browser);
  const context = browser.contexts()[0] || (await browser.newContext());
  const page = await context.newPage();
  await workload(page, options, () => context.newPage());
  await page.close();
  // The browser is shared with the other contestants: leave it running.
});
