// Opens objectdepth's page in Debian's chromium (headless, through playwright-core) and prints
// what it shows as one JSON object on standard output:
//   node page_check.mjs URL SCREENSHOT X1 Y1 X2 Y2
// live, depth: the spread (standard deviation, 0..255) of the grey values of the live image and
// of the depth view as drawn in the page; table: the rows of the measurements table (frame,
// object, Z as shown); points: the points on the plot; distance: what two clicks on the live
// image at image pixels (X1, Y1) and (X2, Y2) gave; measure: the text under the image.
// Every wait has a deadline; a missed one ends with status 1 and a line saying which.
import { chromium } from "playwright-core";

const [url, screenshot, ...corners] = process.argv.slice(2);
const [x1, y1, x2, y2] = corners.map(Number);
const deadlineMs = 60000;

const args = ["--disable-background-networking", "--disable-component-update",
              "--disable-default-apps", "--disable-extensions", "--disable-sync",
              "--no-first-run", "--disable-dev-shm-usage", "--disable-gpu",
              "--metrics-recording-only", "--mute-audio"];
// Chromium's sandbox cannot start as root; as any other user it stays on.
if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");

const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args });
try {
  const page = await browser.newPage({ viewport: { width: 1500, height: 1000 } });
  // The streams never end, so the page's load event never comes: wait for the document only.
  await page.goto(url, { waitUntil: "domcontentloaded", timeout: deadlineMs });
  const wait = async (what, fn, arg) => {
    try {
      await page.waitForFunction(fn, arg, { timeout: deadlineMs, polling: 100 });
    } catch (e) {
      console.log(JSON.stringify({ failed: what }));
      process.exit(1);
    }
  };
  await wait("images", () => ["live", "depth"].every((id) => document.getElementById(id).naturalWidth > 0));
  await wait("table", () => document.querySelectorAll("#table td.z").length > 0 &&
                             document.querySelector("#table td.z").dataset.z !== "");
  await wait("plot", () => Number(document.getElementById("plot").dataset.points) > 2);
  await wait("status", () => document.getElementById("status").textContent.includes("pares/s"));

  const spreads = await page.evaluate(() => ["live", "depth"].map((id) => {
    const img = document.getElementById(id);
    const c = document.createElement("canvas");
    c.width = img.naturalWidth; c.height = img.naturalHeight;
    const g = c.getContext("2d");
    g.drawImage(img, 0, 0);
    const d = g.getImageData(0, 0, c.width, c.height).data;
    let sum = 0, sum2 = 0, n = 0;
    for (let i = 0; i < d.length; i += 4) {
      const v = (d[i] + d[i + 1] + d[i + 2]) / 3;
      sum += v; sum2 += v * v; n++;
    }
    return Math.sqrt(Math.max(0, sum2 / n - (sum / n) ** 2));
  }));
  const table = await page.evaluate(() => [...document.querySelectorAll("#table tbody tr")].map(
      (row) => ({ frame: Number(row.dataset.frame), object: row.dataset.object,
                  z: row.querySelector("td.z").dataset.z })));
  const points = await page.evaluate(() => Number(document.getElementById("plot").dataset.points));
  const status = await page.evaluate(() => document.getElementById("status").textContent);

  // A click at the centre of an image pixel, wherever the page put the image and at its scale.
  const live = page.locator("#live");
  const clickAt = async (x, y) => {
    const box = await live.boundingBox();
    const size = await live.evaluate((img) => [img.naturalWidth, img.naturalHeight]);
    await page.mouse.click(box.x + (x + 0.5) * box.width / size[0],
                           box.y + (y + 0.5) * box.height / size[1]);
  };
  await clickAt(x1, y1);
  await wait("first click", () => document.getElementById("measure").dataset.clicks === "1" &&
                                   document.getElementById("measure").textContent !== "");
  await clickAt(x2, y2);
  await wait("second click", () => document.getElementById("measure").dataset.clicks === "2" &&
                                    document.getElementById("measure").textContent.startsWith("Distancia"));
  const distance = await page.evaluate(() => Number(document.getElementById("measure").dataset.distance));
  const measure = await page.evaluate(() => document.getElementById("measure").textContent);
  await page.screenshot({ path: screenshot, fullPage: true });
  console.log(JSON.stringify({ live: spreads[0], depth: spreads[1], table, points, distance, measure, status }));
} finally {
  await browser.close();
}
