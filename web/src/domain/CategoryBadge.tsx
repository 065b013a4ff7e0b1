import { badgeTextColor } from "./categories";
import type { Category } from "./records";
import "./category-badge.css";

export interface CategoryBadgeProps {
  category: Pick<Category, "name" | "color" | "emoji">;
  testId?: string;
}

export function CategoryBadge({ category, testId }: CategoryBadgeProps) {
  return (
    <span
      className="category-badge"
      data-testid={testId}
      style={{ backgroundColor: category.color, color: badgeTextColor(category.color) }}
    >
      {category.emoji ? <span className="category-badge__emoji">{category.emoji}</span> : null}
      <span className="category-badge__name">{category.name}</span>
    </span>
  );
}
