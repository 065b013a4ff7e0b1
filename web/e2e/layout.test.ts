// Where things are drawn, in both themes, in the default window and a wide one: element boxes, not
// pixels. A short task shows only what fits whole, the first hour label is clear of the all-day row,
// the calendar shows whole days, the inbox stays in its panel, the year graph's last row is clear of
// its scrollbar, and the sign-in screen keeps its card and words inside the window.

import type { Locator, Page } from "playwright-core";
import { beforeAll, describe, expect, it } from "vitest";
import { at, backend, createTask, daemonAndBrowser, plannerSignedInAs, signUpInBrowser } from "./planner-session";

interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

const THEMES = [
  ["light", "moradune-light"],
  ["dark", "moradune-dark"],
] as const;
const WINDOWS = [
  { width: 1110, height: 720 },
  { width: 1600, height: 1000 },
] as const;
// Rounding of fractional boxes.
const SLACK = 0.75;

const boxOf = async (locator: Locator): Promise<Box> => {
  const box = await locator.boundingBox();
  if (!box) throw new Error(`no box for ${locator}`);
  return box;
};

/** `inner` lies wholly inside `outer`. */
function expectInside(inner: Box, outer: Box, what: string): void {
  const problems: string[] = [];
  if (inner.x < outer.x - SLACK) problems.push(`left ${inner.x} < ${outer.x}`);
  if (inner.y < outer.y - SLACK) problems.push(`top ${inner.y} < ${outer.y}`);
  if (inner.x + inner.width > outer.x + outer.width + SLACK) problems.push(`right ${inner.x + inner.width} > ${outer.x + outer.width}`);
  if (inner.y + inner.height > outer.y + outer.height + SLACK) problems.push(`bottom ${inner.y + inner.height} > ${outer.y + outer.height}`);
  expect(problems, what).toEqual([]);
}

/** The shown descendants of an item (those with a box of their own). */
async function shownParts(item: Locator, selector: string): Promise<Box[]> {
  const boxes: Box[] = [];
  for (const part of await item.locator(selector).all()) {
    const box = await part.boundingBox();
    if (box && box.width > 0 && box.height > 0) boxes.push(box);
  }
  return boxes;
}

describe("the planner's layout in both themes and window sizes", () => {
  const rig = daemonAndBrowser();
  const email = "layout@example.com";
  const titles = { half: "30分の打ち合わせ", quarter: "15分の電話", allDay: "終日の予定", overdue: "先週の電話", overdueAllDay: "昨日の提出" };

  beforeAll(async () => {
    const context = await rig.launched.browser.newContext();
    await signUpInBrowser(context, rig.daemon, email);
    const page = await context.newPage();
    await page.goto(`${rig.daemon.url}/`);
    await page.getByTestId("main-frame").waitFor();
    await backend(page, { kind: "mutation", name: "categories.create", args: { name: "仕事", color: "#3b82f6" } });
    await createTask(page, { title: titles.half, categoryName: "仕事", scheduledStart: at(0, 9), durationMin: 30 });
    await createTask(page, { title: titles.quarter, categoryName: "仕事", scheduledStart: at(0, 10), durationMin: 15 });
    await createTask(page, { title: titles.allDay, scheduledStart: at(0, 0), allDay: true });
    await createTask(page, { title: titles.overdue, categoryName: "仕事", scheduledStart: at(-2, 10), durationMin: 30 });
    await createTask(page, { title: titles.overdueAllDay, categoryName: "仕事", scheduledStart: at(-1, 0), allDay: true });
    for (const title of ["請求書を確認する", "とても長いタイトルの受信箱のタスクで幅に収まらないもの", "本を返す"]) {
      await createTask(page, { title, categoryName: "仕事" });
    }
    const done = await createTask(page, { title: "終えたタスク" });
    await backend(page, { kind: "mutation", name: "tasks.markDone", args: { id: done } });
    await context.close();
  });

  async function plannerIn(theme: string, size: { width: number; height: number }): Promise<Page> {
    const context = await rig.launched.browser.newContext({ viewport: size });
    context.setDefaultTimeout(10_000);
    await context.addInitScript((name) => localStorage.setItem("moradune.theme", name), theme);
    const page = await plannerSignedInAs(context, rig.daemon, email);
    await page.evaluate(() => document.fonts.ready);
    return page;
  }

  for (const [theme, themeName] of THEMES) {
    for (const size of WINDOWS) {
      it(`${theme}, ${size.width} × ${size.height}`, async () => {
        const page = await plannerIn(theme, size);
        expect(await page.locator("html").getAttribute("data-theme")).toBe(themeName);

        // A short task shows its chip and time only where they fit whole inside its box.
        for (const title of [titles.half, titles.quarter]) {
          const item = page.locator('[data-testid="grid-task"]').filter({ hasText: title });
          const itemBox = await boxOf(item);
          for (const part of await shownParts(item, ".grid-item__content > *, .category-badge")) {
            expectInside(part, itemBox, `a part of "${title}"`);
          }
        }
        const half = page.locator('[data-testid="grid-task"]').filter({ hasText: titles.half });
        expect(await shownParts(half, ".grid-item__title"), "the title stays").toHaveLength(1);

        // The first hour label at the opening scroll sits whole below the all-day row.
        const head = await boxOf(page.locator(".week-grid__head"));
        const headBottom = head.y + head.height;
        const hours = await page.locator(".week-grid__hour").evaluateAll((labels) =>
          labels.map((label) => {
            const rect = label.getBoundingClientRect();
            return { text: label.textContent, top: rect.top, bottom: rect.bottom };
          }),
        );
        const firstShown = hours.find((label) => label.bottom > headBottom);
        expect(firstShown?.text).toMatch(/^(午前)?7(:00|時)?$/);
        expect(firstShown!.top).toBeGreaterThanOrEqual(headBottom - SLACK);

        // Whole days: no column is cut by either edge of the days' panel.
        const grid = page.getByTestId("week-grid");
        const panel = await grid.evaluate((element) => {
          const rect = element.getBoundingClientRect();
          return { left: rect.left + 44, right: rect.left + element.clientWidth };
        });
        const columns = await page.locator('[data-testid="day-column"]').evaluateAll((elements) =>
          elements.map((element) => {
            const rect = element.getBoundingClientRect();
            return { left: rect.left, right: rect.right };
          }),
        );
        const seen = columns.filter((column) => column.right > panel.left + SLACK && column.left < panel.right - SLACK);
        expect(seen.length).toBeGreaterThanOrEqual(3);
        for (const column of seen) {
          expect(column.left, "a day cut at the left").toBeGreaterThanOrEqual(panel.left - SLACK);
          expect(column.right, "a day cut at the right").toBeLessThanOrEqual(panel.right + SLACK);
        }

        // Another week start keeps the same days in view.
        const firstShownDay = () =>
          page.locator('[data-testid="day-heading"]').evaluateAll((headings, left) => {
            const shown = headings.find((heading) => heading.getBoundingClientRect().right > left + 1);
            return shown?.querySelector(".day-heading__date")?.textContent ?? null;
          }, panel.left);
        const before = await firstShownDay();
        const weekStart = await page.evaluate(() => localStorage.getItem("moradune.weekStart"));
        await page.evaluate((next) => {
          localStorage.setItem("moradune.weekStart", next);
          window.dispatchEvent(new Event("moradune:weekstart-changed"));
        }, weekStart === "1" ? "0" : "1");
        await page.waitForTimeout(300);
        expect(await firstShownDay()).toBe(before);

        // The all-day task's row and the inbox: entries inside the panel, the panel inside the window.
        const inbox = await boxOf(page.getByTestId("inbox"));
        expectInside(inbox, { x: 0, y: 0, ...size }, "the inbox");
        const entries = page.locator('[data-testid="inbox-entry"]');
        await expect.poll(() => entries.count()).toBe(3);
        for (const entry of await entries.all()) expectInside(await boxOf(entry), inbox, "an inbox entry");
        const allDay = page.locator('[data-testid="all-day-task"]').filter({ hasText: titles.allDay });
        expectInside(await boxOf(allDay), await boxOf(page.getByTestId("all-day-lane")), "the all-day task");

        // An overdue all-day task looks overdue, not like its category.
        const overdueAllDay = page.locator('[data-testid="all-day-task"]').filter({ hasText: titles.overdueAllDay });
        expect(await overdueAllDay.getAttribute("class")).toContain("is-overdue");
        expect(await overdueAllDay.evaluate((element) => (element as HTMLElement).style.background)).toBe("");

        // The agenda: an overdue row of another day shows its date and time, whole in its column.
        await page.getByRole("button", { name: "予定一覧", exact: true }).click();
        const overdueTime = page.locator('[data-testid="agenda-row"]').filter({ hasText: titles.overdue }).locator(".agenda__time");
        const day = new Date(at(-2, 10));
        expect(await overdueTime.textContent()).toBe(`${day.getMonth() + 1}/${day.getDate()} 10:00`);
        expect(await overdueTime.evaluate((element) => element.scrollWidth <= element.clientWidth)).toBe(true);

        // The completed view: the year graph's last weekday row clear of the scrollbar's room.
        await page.getByRole("button", { name: "完了タスク" }).click();
        const graph = page.getByTestId("contribution-graph");
        await graph.locator("[data-day]").first().waitFor();
        const room = await graph.evaluate((element: HTMLElement) => {
          const rect = element.getBoundingClientRect();
          const drawnOver = Number.parseFloat(getComputedStyle(document.documentElement).getPropertyValue("--scrollbar-size"));
          // A classic scrollbar takes its room from the box; an overlay one is drawn over its bottom edge.
          const classic = element.offsetHeight - element.clientHeight;
          return rect.bottom - Math.max(classic, drawnOver);
        });
        const lowest = await graph.locator(".contribution__cell").evaluateAll((cells) => Math.max(...cells.map((cell) => cell.getBoundingClientRect().bottom)));
        expect(lowest).toBeLessThanOrEqual(room + SLACK);
        await page.context().close();
      });
    }
  }

  for (const [theme] of THEMES) {
    for (const size of [...WINDOWS, { width: 800, height: 600 }]) {
      it(`the sign-in screen, ${theme}, ${size.width} × ${size.height}`, async () => {
        const context = await rig.launched.browser.newContext({ viewport: size });
        await context.addInitScript((name) => localStorage.setItem("moradune.theme", name), theme);
        const page = await context.newPage();
        await page.goto(`${rig.daemon.url}/`);
        const card = page.getByTestId("sign-in-card");
        await card.getByRole("button").first().waitFor();
        const screen = { x: 0, y: 0, ...size };
        const cardBox = await boxOf(card);
        expectInside(cardBox, screen, "the card");
        for (const button of await card.getByRole("button").all()) expectInside(await boxOf(button), cardBox, "a sign-in button");
        const pitch = await boxOf(page.locator(".sign-in__pitch"));
        for (const line of await page.locator(".sign-in__headline > span, .sign-in__lead").all()) {
          expectInside(await boxOf(line), pitch, "a line of the pitch");
        }
        // A phrase stays on one line: its characters' boxes share one top.
        for (const phrase of ["動けません。", "習慣にします。", "決めるタスク管理"]) {
          const tops = await page.evaluate((wanted) => {
            const pitch = document.querySelector(".sign-in__pitch")!;
            const walker = document.createTreeWalker(pitch, NodeFilter.SHOW_TEXT);
            const nodes: Text[] = [];
            for (let node = walker.nextNode(); node; node = walker.nextNode()) nodes.push(node as Text);
            const start = nodes.map((node) => node.data).join("").indexOf(wanted);
            const lineTops = new Set<number>();
            let offset = 0;
            for (const node of nodes) {
              for (let index = 0; index < node.data.length; index++, offset++) {
                if (start < 0 || offset < start || offset >= start + wanted.length) continue;
                const range = document.createRange();
                range.setStart(node, index);
                range.setEnd(node, index + 1);
                lineTops.add(Math.round(range.getBoundingClientRect().top));
              }
            }
            return [...lineTops];
          }, phrase);
          expect(tops, `"${phrase}" on one line`).toHaveLength(1);
        }
        await context.close();
      });
    }
  }
});
