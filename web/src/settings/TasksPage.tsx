// The "タスク" page: the categories, then the time blocks.

import { CategoriesSection } from "./categories/CategoriesSection";
import { TimeBlocksSection } from "./timeBlocks/TimeBlocksSection";

export function TasksPage() {
  return (
    <div className="settings-sections">
      <CategoriesSection />
      <TimeBlocksSection />
    </div>
  );
}
