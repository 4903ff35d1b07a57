// selenium_peer.js: the Selenium JS side of page_bench: one JSON command per stdin line, one JSON answer per stdout line.
'use strict'
const { performance } = require('perf_hooks')
const loadStart = performance.now()
const { Builder } = require('selenium-webdriver')
const chrome = require('selenium-webdriver/chrome')
const loadEnd = performance.now()
const readline = require('readline')

const [driverPath, argsJson] = process.argv.slice(2)
const browserArgs = JSON.parse(argsJson)
const kMaxRuns = 10000 // every loop below is bounded by this or by the list it walks

// The same driver binary, browser arguments and excluded switch as the program's own session.
function newDriver() {
  const options = new chrome.Options().addArguments(...browserArgs).excludeSwitches('enable-logging')
  const service = new chrome.ServiceBuilder(driverPath)
  return new Builder().forBrowser('chrome').setChromeOptions(options).setChromeService(service).build()
}

let driver = null

async function handle(cmd) {
  switch (cmd.cmd) {
    case 'hello':
      // performance.now() counts from the process start, so loadEnd is node start plus require.
      return { requireMs: loadEnd - loadStart, readyMs: loadEnd }
    case 'startup': {
      const t0 = performance.now()
      const d = await newDriver()
      await d.get(cmd.url)
      const ms = performance.now() - t0
      await d.quit()
      return { ms }
    }
    case 'open':
      driver = await newDriver()
      await driver.get(cmd.url)
      return {}
    case 'script': {
      const ms = []
      let value = null
      for (let i = 0; i < Math.min(cmd.n, kMaxRuns); i++) {
        const t = performance.now()
        value = await driver.executeScript(cmd.script)
        ms.push(performance.now() - t)
      }
      return { ms, value }
    }
    case 'batch': {
      const t = performance.now()
      for (const script of cmd.scripts.slice(0, kMaxRuns)) await driver.executeScript(script)
      return { ms: performance.now() - t }
    }
    case 'close':
      if (driver) await driver.quit()
      driver = null
      return {}
    default:
      throw new Error('unknown command ' + cmd.cmd)
  }
}

async function main() {
  const lines = readline.createInterface({ input: process.stdin })
  for await (const line of lines) {
    let answer
    try {
      answer = await handle(JSON.parse(line))
    } catch (e) {
      answer = { error: String(e && e.stack ? e.stack : e) }
    }
    process.stdout.write(JSON.stringify(answer) + '\n')
  }
  // Input closed: the bench is done or gone; leave no browser behind.
  if (driver) await driver.quit().catch(() => {})
}

main()
