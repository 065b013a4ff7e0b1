// What the quick-add line read, shown in the line itself, in a real browser against the real daemon:
// quoted words that stay words, the marks over the read pieces, undoing a reading by a click or one
// Backspace, an input method's composition, and the syntax page the backend serves.

import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import type { BrowserContext, Locator, Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { daemonAndBrowser, shot, signedInPlanner, signUpInBrowser, tasksFromBackend } from "./planner-session";

const PLACEHOLDER = "例: 火曜 15:00 チームMTG 45分 #仕事";

interface Example {
  line: string;
  title: string;
}
const examplesTable = JSON.parse(readFileSync(resolve(import.meta.dirname, "../src/quick/parse/syntax-examples.json"), "utf8")) as {
  sections: { examples?: Example[] }[];
};

interface Box {
  left: number;
  right: number;
  top: number;
  bottom: number;
}

/**
 * Each mark's kind and text, its box, and the box of the same characters in the input: laid out by
 * the test in a line of its own with the input's font, placed at the input's text origin and scroll.
 */
async function marksAndText(field: Locator): Promise<Array<{ kind: string; text: string; mark: Box; text_: Box }>> {
  return field.evaluate((input: HTMLInputElement) => {
    const style = getComputedStyle(input);
    const probe = document.createElement("span");
    for (const property of ["fontFamily", "fontSize", "fontWeight", "fontStyle", "letterSpacing", "fontKerning", "fontFeatureSettings"] as const) {
      probe.style[property] = style[property];
    }
    Object.assign(probe.style, { position: "fixed", left: "0", top: "0", whiteSpace: "pre", visibility: "hidden" });
    probe.textContent = input.value;
    document.body.append(probe);
    const offset = (index: number) => {
      const range = document.createRange();
      range.setStart(probe.firstChild!, index);
      range.setEnd(probe.firstChild!, index);
      return range.getBoundingClientRect().left - probe.getBoundingClientRect().left;
    };
    const box = input.getBoundingClientRect();
    const origin = box.left + parseFloat(style.borderLeftWidth) + parseFloat(style.paddingLeft) - input.scrollLeft;
    const lineHeight = parseFloat(style.lineHeight);
    const top = box.top + (box.height - lineHeight) / 2;
    const layer = input.parentElement!.querySelector("[data-testid=quick-marks]")!;
    const found = [...layer.querySelectorAll<HTMLElement>("mark")].map((mark) => {
      const start = Number(mark.dataset.start);
      const text = mark.textContent ?? "";
      const rect = mark.getBoundingClientRect();
      return {
        kind: mark.dataset.kind ?? "",
        text,
        mark: { left: rect.left, right: rect.right, top: rect.top, bottom: rect.bottom },
        text_: { left: origin + offset(start), right: origin + offset(start + text.length), top, bottom: top + lineHeight },
      };
    });
    probe.remove();
    return found;
  });
}

/** The marks as [kind, text], after checking that each one lies over its characters. */
async function marks(field: Locator): Promise<Array<[string, string]>> {
  const found = await marksAndText(field);
  for (const { mark, text_ } of found) {
    expect(Math.abs(mark.left - text_.left)).toBeLessThan(1.5);
    expect(Math.abs(mark.right - text_.right)).toBeLessThan(1.5);
    expect(Math.min(mark.bottom, text_.bottom) - Math.max(mark.top, text_.top)).toBeGreaterThan((text_.bottom - text_.top) / 2);
  }
  return found.map(({ kind, text }) => [kind, text]);
}

const caret = (field: Locator) => field.evaluate((input: HTMLInputElement) => [input.selectionStart, input.selectionEnd]);

function monthDay(dayOffset: number): string {
  const day = new Date();
  day.setDate(day.getDate() + dayOffset);
  return `${day.getMonth() + 1}/${day.getDate()}`;
}

function localMidnight(dayOffset: number): number {
  const day = new Date();
  day.setHours(0, 0, 0, 0);
  day.setDate(day.getDate() + dayOffset);
  return day.getTime();
}

describe("the quick-add line's reading against the real daemon", () => {
  const rig = daemonAndBrowser();

  async function openPanel(email: string): Promise<{ context: BrowserContext; page: Page; field: Locator; problems: string[] }> {
    const context = await rig.launched.browser.newContext({ viewport: { width: 720, height: 240 } });
    context.setDefaultTimeout(10_000);
    await signUpInBrowser(context, rig.daemon, email);
    const page = await context.newPage();
    const problems: string[] = [];
    page.on("pageerror", (error) => problems.push(error.message));
    await page.goto(`${rig.daemon.url}/quick.html`);
    const field = page.getByPlaceholder(PLACEHOLDER);
    await field.waitFor();
    return { context, page, field, problems };
  }

  async function add(page: Page, field: Locator): Promise<void> {
    await field.press("Enter");
    await page.getByText("追加しました").waitFor({ state: "attached" });
    await page.reload();
    await field.waitFor();
  }

  it("keeps a quoted date in the title and marks only what it read, over the words themselves", async () => {
    const { context, page, field, problems } = await openPanel("quotes@example.com");
    await field.fill('"The 5th Wave" tomorrow');
    expect(await page.getByTestId("preview-title").textContent()).toBe("The 5th Wave");
    expect(await page.getByTestId("preview-date").textContent()).toBe(monthDay(1));
    expect(await page.getByTestId("preview-time").textContent()).toBe("終日");
    expect(await marks(field)).toEqual([["date", "tomorrow"]]);
    await add(page, field);
    const tasks = await tasksFromBackend(page);
    expect(tasks.map((task) => [task.title, task.scheduledStart, task.allDay])).toEqual([["The 5th Wave", localMidnight(1), true]]);

    await field.fill("「会議 15時 資料」を作る 明日 16時 45分 #仕事");
    await shot(page, "quick-marks");
    expect(await marks(field)).toEqual([
      ["date", "明日"],
      ["time", "16時"],
      ["length", "45分"],
      ["category", "#仕事"],
    ]);
    expect(await page.getByTestId("preview-title").textContent()).toBe("「会議 15時 資料」を作る");
    expect(await page.getByTestId("preview-time").textContent()).toBe("16:00");
    // A line longer than the field scrolls; the marks scroll with the text.
    await field.fill(`${"とても長いタイトル".repeat(8)} 明日`);
    await field.press("End");
    expect(await field.evaluate((input: HTMLInputElement) => input.scrollLeft)).toBeGreaterThan(0);
    expect(await marks(field)).toEqual([["date", "明日"]]);
    expect(problems).toEqual([]);
    await context.close();
  });

  it("undoes a reading by a click on its mark or by the first Backspace after it, and the task keeps no date", async () => {
    const { context, page, field, problems } = await openPanel("undo@example.com");
    await field.fill("会議 明日 45分");
    expect(await marks(field)).toEqual([
      ["date", "明日"],
      ["length", "45分"],
    ]);
    await field.press("End");
    const [date] = await marksAndText(field);
    await page.mouse.click((date!.mark.left + date!.mark.right) / 2, (date!.mark.top + date!.mark.bottom) / 2);
    expect(await marks(field)).toEqual([["length", "45分"]]);
    expect(await page.getByTestId("preview-title").textContent()).toBe("会議 明日");
    expect(await page.getByTestId("preview-date").count()).toBe(0);
    await shot(page, "quick-undone");
    // A click on the undone words gives the reading back, and another takes it away again.
    const undone = page.locator("[data-testid=quick-marks] .quick-undone");
    expect(await undone.allTextContents()).toEqual(["明日"]);
    const centre = async (box: Box | null | undefined) => page.mouse.click(((box?.left ?? 0) + (box?.right ?? 0)) / 2, ((box?.top ?? 0) + (box?.bottom ?? 0)) / 2);
    const undoneBox = await undone.evaluate((element) => element.getBoundingClientRect().toJSON() as Box);
    await centre(undoneBox);
    expect(await marks(field)).toEqual([
      ["date", "明日"],
      ["length", "45分"],
    ]);
    await centre((await marksAndText(field))[0]?.mark);
    expect(await marks(field)).toEqual([["length", "45分"]]);
    // The reading stays undone while the rest of the line is edited.
    await field.press("End");
    await field.pressSequentially(" x");
    expect(await page.getByTestId("preview-title").textContent()).toBe("会議 明日 x");
    await field.press("Backspace");
    await field.press("Backspace");
    await add(page, field);
    const [task] = await tasksFromBackend(page);
    expect([task?.title, task?.scheduledStart ?? null, task?.durationMin]).toEqual(["会議 明日", null, 45]);

    // Typed to its end, a piece is read; the first Backspace takes the reading back and deletes nothing,
    // the next one deletes as usual.
    await field.pressSequentially("資料 tomorrow");
    expect(await marks(field)).toEqual([["date", "tomorrow"]]);
    await field.press("Backspace");
    expect(await field.inputValue()).toBe("資料 tomorrow");
    expect(await caret(field)).toEqual([11, 11]);
    expect(await marks(field)).toEqual([]);
    expect(await page.getByTestId("preview-title").textContent()).toBe("資料 tomorrow");
    await field.press("Backspace");
    expect(await field.inputValue()).toBe("資料 tomorro");
    // Typed again, it is a fresh piece.
    await field.pressSequentially("w");
    expect(await marks(field)).toEqual([["date", "tomorrow"]]);
    expect(problems).toEqual([]);
    await context.close();
  });

  it("draws the marks around an input method's composition and reads the composed text once it is committed", async () => {
    const { context, page, field, problems } = await openPanel("ime@example.com");
    const cdp = await context.newCDPSession(page);
    await field.fill("会議 明日");
    await field.press("Home");
    await cdp.send("Input.imeSetComposition", { text: "15じ", selectionStart: 3, selectionEnd: 3 });
    expect(await field.inputValue()).toBe("15じ会議 明日");
    // The reading of the committed text, moved along with it; nothing read in the composition.
    expect(await marks(field)).toEqual([["date", "明日"]]);
    await cdp.send("Input.imeSetComposition", { text: "15時", selectionStart: 3, selectionEnd: 3 });
    expect(await marks(field)).toEqual([["date", "明日"]]);
    expect(await page.getByTestId("preview-time").textContent()).toBe("終日");
    expect(await caret(field)).toEqual([3, 3]);
    await cdp.send("Input.insertText", { text: "15時 " });
    expect(await field.inputValue()).toBe("15時 会議 明日");
    expect(await marks(field)).toEqual([
      ["time", "15時"],
      ["date", "明日"],
    ]);
    expect(await caret(field)).toEqual([4, 4]);
    expect(await page.getByTestId("preview-time").textContent()).toBe("15:00");
    expect(problems).toEqual([]);
    await context.close();
  });

  it("serves the syntax page made from the examples the parser's tests check, and 記法を確認 opens it", async () => {
    const { context, page, problems } = await openPanel("syntax@example.com");
    const opened = context.waitForEvent("page");
    await page.getByRole("button", { name: "記法を確認" }).click();
    const syntax = await opened;
    await syntax.waitForLoadState();
    expect(syntax.url()).toBe(`${rig.daemon.url}/syntax`);
    const rows = await syntax.locator("tbody tr").evaluateAll((trs) =>
      trs.map((tr) => [tr.querySelector("td.line code")?.textContent ?? "", tr.children[1]?.textContent ?? ""]),
    );
    const expected = examplesTable.sections.flatMap((section) => section.examples ?? []).map(({ line, title }) => [line, title || "(なし)"]);
    expect(rows).toEqual(expected);
    expect(await syntax.getByRole("heading", { level: 1 }).textContent()).toBe("Moradune の書き方");
    expect(problems).toEqual([]);
    await context.close();
  });
});

describe("the new-task dialog's line", () => {
  const rig = daemonAndBrowser();

  it("marks what it read and drops a reading on a click, as the panel does", async () => {
    const { context, page, problems } = await signedInPlanner(rig, "dialog-marks@example.com");
    await page.keyboard.press("Control+n");
    const dialog = page.getByTestId("new-task-dialog");
    const field = dialog.getByPlaceholder(PLACEHOLDER);
    // Measured once the dialog has finished growing into place.
    await dialog.waitFor();
    await dialog.evaluate((element) =>
      Promise.all(
        element
          .getAnimations({ subtree: true })
          .filter((animation) => animation.effect?.getTiming().iterations !== Infinity)
          .map((animation) => animation.finished),
      ),
    );
    await field.fill('見積もり "明日" 10時 30分');
    expect(await marks(field)).toEqual([
      ["time", "10時"],
      ["length", "30分"],
    ]);
    await shot(page, "dialog-marks");
    const [time] = await marksAndText(field);
    await page.mouse.click((time!.mark.left + time!.mark.right) / 2, (time!.mark.top + time!.mark.bottom) / 2);
    expect(await marks(field)).toEqual([["length", "30分"]]);
    await field.press("Enter");
    await dialog.waitFor({ state: "detached" });
    const [task] = await tasksFromBackend(page);
    expect([task?.title, task?.scheduledStart ?? null, task?.durationMin]).toEqual(["見積もり 明日 10時", null, 30]);
    expect(problems).toEqual([]);
    await context.close();
  });
});
