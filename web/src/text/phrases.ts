// Japanese text broken between phrases, never inside a word: BudouX finds the phrase boundaries,
// which engines without `word-break: auto-phrase` (WebKitGTK) cannot.

// The plain parser: the HTML-processing one the package's default loader makes brings a whole
// server-side DOM into the bundle, which the documents do not need.
import { jaModel, Parser } from "budoux";

let parser: Parser | undefined;

/** The phrases of `text`, in order; joined they give the text back. */
export function phrasesOf(text: string): string[] {
  if (text === "") return [];
  parser ??= new Parser(jaModel);
  return parser.parse(text);
}
