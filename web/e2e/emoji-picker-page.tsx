// A page with the emoji picker alone, for the browser test: the pick is drawn as a stored emoji
// and kept on the window for the test to read.
import { useState } from "react";
import { createRoot } from "react-dom/client";
import { EmojiImage } from "../src/emoji/EmojiImage";
import { EmojiPicker } from "../src/emoji/EmojiPicker";
import "../src/styles/base.css";

declare global {
  interface Window {
    __picked?: { name: string; svg: string };
  }
}

function PickerPage() {
  const [picked, setPicked] = useState<{ name: string; svg: string } | null>(null);
  return (
    <main style={{ width: "22rem", padding: "1rem" }}>
      <EmojiPicker
        current={picked?.name ?? "grinning-face"}
        onPick={(name, svg) => {
          window.__picked = { name, svg };
          setPicked({ name, svg });
        }}
      />
      {picked ? (
        <p data-testid="picked">
          <EmojiImage name={picked.name} svg={picked.svg} size={32} />
          {picked.name}
        </p>
      ) : null}
    </main>
  );
}

const root = document.getElementById("root");
if (root) createRoot(root).render(<PickerPage />);
