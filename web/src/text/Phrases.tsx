import { Fragment } from "react";
import { phrasesOf } from "./phrases";
import "./phrases.css";

/** `text` that wraps only between its phrases (a phrase longer than the line still wraps inside). */
export function Phrases({ text }: { text: string }) {
  return (
    <span className="phrases">
      {phrasesOf(text).map((phrase, index) => (
        <Fragment key={index}>
          {index > 0 ? <wbr /> : null}
          {phrase}
        </Fragment>
      ))}
    </span>
  );
}
