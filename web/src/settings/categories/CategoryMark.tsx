import type { Category } from "../../domain/records";
import { CategoryEmoji } from "../../domainReact/CategoryEmoji";
import { tinted } from "../palette/palette";

/** A square tinted with the category's colour, showing its emoji or else a dot of the colour. */
export function CategoryMark({ category, size }: { category: Pick<Category, "color" | "emoji" | "emojiSvg">; size: number }) {
  return (
    <span className="category-mark" style={{ width: size, height: size, backgroundColor: tinted(category.color) }} data-testid="category-mark">
      {category.emoji ? (
        <CategoryEmoji category={category} size={Math.round(size * 0.6)} />
      ) : (
        <span className="category-dot" style={{ backgroundColor: category.color }} />
      )}
    </span>
  );
}
