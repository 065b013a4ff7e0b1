export {
  effectiveLength,
  parseQuickAdd,
  readQuickAdd,
  type EffectiveLength,
  type PieceKind,
  type QuickAddOptions,
  type QuickAddParse,
  type QuickAddPiece,
  type QuickAddReading,
} from "./quickAdd";
export { standsAt, type DismissedPiece } from "./protect";
export {
  findCategoryToken,
  insertCategory,
  matchCategories,
  removeCategoryTokens,
  type CategoryToken,
} from "./categoryToken";
