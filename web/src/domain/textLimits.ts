// The longest texts the backend stores, in characters. Inputs stop there (a UTF-16 length is
// never shorter than the character count), so a save is never refused for its length.
export const TITLE_LIMIT = 1_000;
export const NOTES_LIMIT = 50_000;
export const CATEGORY_NAME_LIMIT = 100;

// The longest task the backend stores, in minutes (7 days); a length of 0 is none.
export const DURATION_LIMIT_MIN = 10_080;
