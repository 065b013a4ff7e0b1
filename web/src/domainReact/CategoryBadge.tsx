import { badgeTextColor } from "../domain/categories";
import { CategoryEmoji } from "./CategoryEmoji";
import type { Category } from "../domain/records";
import "./category-badge.css";

export interface CategoryBadgeProps {
  category: Pick<Category, "name" | "color" | "emoji" | "emojiSvg">;
  testId?: string;
}

export function CategoryBadge({ category, testId }: CategoryBadgeProps) {
  return (
    <span
      className="category-badge"
      data-testid={testId}
      style={{ backgroundColor: category.color, color: badgeTextColor(category.color) }}
    >
      <CategoryEmoji category={category} size={12} className="category-badge__emoji" />
      <span className="category-badge__name">{category.name}</span>
    </span>
  );
}
