// Japanese text broken between phrases, never inside a word: BudouX finds the phrase boundaries,
// which engines without `word-break: auto-phrase` (WebKitGTK) cannot.

import { loadDefaultJapaneseParser } from "budoux";

let parser: ReturnType<typeof loadDefaultJapaneseParser> | undefined;

/** The phrases of `text`, in order; joined they give the text back. */
export function phrasesOf(text: string): string[] {
  if (text === "") return [];
  parser ??= loadDefaultJapaneseParser();
  return parser.parse(text);
}
