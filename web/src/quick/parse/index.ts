export { parseQuickAdd, effectiveLength, type QuickAddParse, type QuickAddOptions, type EffectiveLength } from "./quickAdd";
export {
  findCategoryToken,
  insertCategory,
  matchCategories,
  removeCategoryTokens,
  type CategoryToken,
} from "./categoryToken";
