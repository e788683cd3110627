// What every Node contestant of ./dev bench shares with the runner; the same
// command line and answer as the C++ contestants (see ../contest.h).
'use strict';

function parseOptions(argv) {
  const options = { workload: '', browser: '', server: '', n: 100, reps: 5, warmup: 1 };
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) throw new Error(`${arg} needs a value`);
      return argv[++i];
    };
    const count = (minimum) => {
      const number = Number.parseInt(value(), 10);
      if (!(number >= minimum)) throw new Error(`${arg} must be at least ${minimum}`);
      return number;
    };
    if (arg === '--browser') options.browser = value();
    else if (arg === '--server') options.server = value();
    else if (arg === '--n') options.n = count(1);
    else if (arg === '--reps') options.reps = count(1);
    else if (arg === '--warmup') options.warmup = count(0);
    else if (!arg.startsWith('--') && !options.workload) options.workload = arg;
    else throw new Error(`unknown argument ${arg}`);
  }
  if (!options.browser || !options.server) throw new Error('--browser and --server are required');
  return options;
}

// `repetition(index)` does options.n operations; index is negative for a warm-up.
// `extra()`, when given, adds the workload's own figures to the answer.
async function measure(options, repetition, extra) {
  for (let i = 0; i < options.warmup; i++) await repetition(-1 - i);
  const rates = [];
  for (let i = 0; i < options.reps; i++) {
    const start = process.hrtime.bigint();
    await repetition(i);
    const seconds = Number(process.hrtime.bigint() - start) / 1e9;
    rates.push(options.n / seconds);
  }
  process.stdout.write(JSON.stringify({ rates, ...(extra ? extra() : {}) }) + '\n');
}

// The process's peak resident set so far, in bytes (VmHWM).
function peakResident() {
  const status = require('fs').readFileSync('/proc/self/status', 'utf8');
  const match = /VmHWM:\s+(\d+)/.exec(status);
  if (!match) throw new Error('no VmHWM in /proc/self/status');
  return Number(match[1]) * 1024;
}

const bigBody = 8 * 1024 * 1024;
const tabCount = 8;

// Eight pages evaluating 1+1 at once, ceil(n / 8) times each.
async function tabs(options, pages, evaluate) {
  const each = Math.ceil(options.n / tabCount);
  await measure(options, async () => {
    await Promise.all(pages.map(async (page) => {
      for (let i = 0; i < each; i++) {
        const value = await evaluate(page);
        if (value !== 2) throw new Error(`1+1 gave ${value}`);
      }
    }));
  });
}

// One 8 MiB JSON body captured n times: the page at /big fetches it once.
// `bodyOf(response)` reads a response's body as text.
async function bigCapture(page, options, bodyOf) {
  const idle = peakResident();
  await measure(options, async (run) => {
    for (let i = 0; i < options.n; i++) {
      let settle;
      const done = new Promise((resolve, reject) => { settle = { resolve, reject }; });
      const listener = (response) => {
        if (!response.url().includes(`/big.json?run=${run}`)) return;
        bodyOf(response).then((body) => {
          if (!('items' in JSON.parse(body))) throw new Error('unexpected body');
          settle.resolve();
        }).catch((error) => settle.reject(error));
      };
      page.on('response', listener);
      try {
        await page.goto(`${options.server}/big?run=${run}`);
        await done;
      } finally {
        page.off('response', listener);
      }
    }
  }, () => ({ peak_per_body: (peakResident() - idle) / bigBody }));
}

// Resolves once `count` JSON responses of run `run` have been read with their
// bodies through `bodyOf`; rejects on the first body that cannot be read.
function collector(count, run, bodyOf) {
  let captured = 0;
  let settle;
  const done = new Promise((resolve, reject) => { settle = { resolve, reject }; });
  const marker = `/data.json?run=${run}&`;
  const onResponse = (response, url) => {
    if (!url.includes(marker)) return;
    bodyOf(response).then((body) => {
      if (!('i' in JSON.parse(body))) throw new Error(`unexpected body ${body}`);
      if (++captured === count) settle.resolve();
    }).catch((error) => settle.reject(error));
  };
  return { done, onResponse };
}

const greeting = 'Hello from the bench';
// The list items of the large page (/many).
const listLength = 999;
// The elements of /wide, each with an attribute of 100 KB, and the length of
// the one attribute of /bigattr's element.
const wideCount = 100;
const heavyLength = 8 * 1024 * 1024;

// The text of the typing workload: `n` characters, each a key of its own
// (letters, digits and spaces), the same for every contestant.
const typingPattern = 'the quick brown fox jumps over the lazy dog 0123456789 ';
function typingText(n) {
  let text = '';
  while (text.length < n) text += typingPattern;
  return text.slice(0, n);
}

// Types the text once per repetition into the page's focused input and checks
// that the field ends with it.
async function typing(page, options, type) {
  await page.goto(`${options.server}/input`, { waitUntil: 'load' });
  await page.focus('#field');
  const text = typingText(options.n);
  await measure(options, async () => {
    await type(text);
  });
  const value = await page.$eval('#field', (field) => field.value);
  if (!value.endsWith(text)) throw new Error(`the field holds ${value.slice(-40)}`);
}

async function main(run) {
  try {
    await run(parseOptions(process.argv.slice(2)));
    process.exit(0);
  } catch (error) {
    process.stderr.write(`${error && error.stack ? error.stack : error}\n`);
    process.exit(1);
  }
}

module.exports = {
  parseOptions, measure, collector, greeting, main, tabs, tabCount, bigCapture, typing, listLength,
  wideCount, heavyLength,
};
