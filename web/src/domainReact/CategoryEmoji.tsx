import { EmojiImage } from "../emoji/EmojiImage";
import type { Category } from "../domain/records";

/** A category's emoji, drawn from its stored picture or else fetched by name; nothing without one. */
export function CategoryEmoji({ category, size, className }: { category: Pick<Category, "emoji" | "emojiSvg">; size?: number; className?: string }) {
  if (!category.emoji) return null;
  return <EmojiImage name={category.emoji} svg={category.emojiSvg} {...(size !== undefined && { size })} {...(className !== undefined && { className })} />;
}
