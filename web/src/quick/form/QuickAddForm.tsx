// The one line a task is born from: the field, the preview of what was understood, and the
// category list while a "#" word is typed.

import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type KeyboardEvent,
  type MouseEvent,
  type MutableRefObject,
  type ReactNode,
} from "react";
import { createPortal } from "react-dom";
import { CategoryBadge } from "../../domainReact/CategoryBadge";
import type { Category } from "../../domain/records";
import { CategoryEmoji } from "../../domainReact/CategoryEmoji";
import { formatInstantTime, localPreferences, usePreference } from "../../prefs";
import { ProgramMark } from "../../session/ProgramMark";
import { appConfig } from "../../shell/config";
import { openExternal } from "../../shell/openExternal";
import { effectiveLength, insertCategory, readQuickAdd, standsAt, type DismissedPiece, type QuickAddParse, type QuickAddPiece } from "../parse";
import { isComposing, keyAction, movedHighlight } from "./keyboard";
import { carriedOver, freshPiece, markSegments, type DrawnPiece } from "./marks";
import { canCreate, createArgs, createRefusal } from "./submitPipeline";
import { LIST_GAP_PX, listHeight, scrollToShow, suggestionsAt, type Suggestion } from "./suggestions";
import "./quick-add.css";

export const QUICK_ADD_PLACEHOLDER = "例: 火曜 15:00 チームMTG 45分 #仕事";

export interface QuickAddFormProps {
  now: number;
  prefill?: { text: string } | undefined;
  categories: readonly Category[];
  /** False while a submission is under way: Enter then does nothing at all. */
  acceptsEnter: boolean;
  onSubmit(parse: QuickAddParse): void;
  onCannotSubmit(): void;
  /** Set while the category list wants Escape for itself; a dialog host refuses its own cancel then. */
  escapeGuard?: MutableRefObject<() => boolean> | undefined;
  /** Shown in the header between the heading and the syntax link (the panel's running task). */
  headerExtra?: ReactNode;
}

interface ListBox {
  top: number;
  left: number;
  width: number;
}

// Served by whichever backend the document talks to, so a self-hosted install has it too.
function syntaxPageUrl(): string | null {
  const backend = appConfig().backend;
  return backend ? `${backend.httpBase}/syntax` : null;
}

const MODIFIER_KEYS = new Set(["Shift", "Control", "Alt", "Meta", "CapsLock", "Process", "Unidentified"]);

export function QuickAddForm({ now, prefill, categories, acceptsEnter, onSubmit, onCannotSubmit, escapeGuard, headerExtra }: QuickAddFormProps) {
  const input = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const marks = useRef<HTMLDivElement>(null);
  const [text, setText] = useState("");
  // The text as of the last committed edit: an input method's unfinished text is not read.
  const [committed, setCommitted] = useState("");
  const composing = useRef(false);
  // Readings the user undid, by position in the committed text.
  const [undone, setUndone] = useState<DismissedPiece[]>([]);
  // The piece the last edit made readable, while the caret stays at its end: Backspace dismisses it.
  const fresh = useRef<QuickAddPiece | undefined>(undefined);
  const [cursor, setCursor] = useState(0);
  const [dismissed, setDismissed] = useState(false);
  const [highlight, setHighlight] = useState(0);
  const [box, setBox] = useState<ListBox | null>(null);
  const [rowHeight, setRowHeight] = useState<number | undefined>(undefined);
  const pendingCaret = useRef<number | null>(null);
  const preferences = localPreferences();
  const timeFormat = usePreference(preferences.timeFormat);
  const weekStart = usePreference(preferences.weekStart);

  const reading = useMemo(
    () => (committed.trim() === "" ? undefined : readQuickAdd(committed, new Date(now), { weekStart, dismissed: undone })),
    [committed, now, weekStart, undone],
  );
  const parse = reading?.parse;
  const pieces = reading?.pieces;
  const canSubmit = parse !== undefined && canCreate(parse);
  const refusal = parse ? createRefusal(createArgs(parse)) : null;

  const offer = useMemo(() => suggestionsAt(text, cursor, categories), [text, cursor, categories]);
  const listOpen = offer !== undefined && !dismissed && offer.suggestions.length > 0;
  const suggestions = listOpen ? offer.suggestions : [];

  // The highlight goes back to the first row whenever the query or the open state changes.
  const listIdentity = `${listOpen}|${offer?.token.start ?? ""}|${offer?.token.query ?? ""}`;
  const [seenIdentity, setSeenIdentity] = useState(listIdentity);
  if (seenIdentity !== listIdentity) {
    setSeenIdentity(listIdentity);
    setHighlight(0);
  }

  const escapeTakenAt = useRef(-1);
  const listOpenRef = useRef(listOpen);
  listOpenRef.current = listOpen;
  if (escapeGuard) {
    // The keydown that closed the list comes before the host's cancel request for the same press.
    escapeGuard.current = () => listOpenRef.current || performance.now() - escapeTakenAt.current < 100;
  }

  const seen = useRef<{ committed: string; pieces: readonly QuickAddPiece[] }>({ committed: "", pieces: [] });
  useEffect(() => {
    const current = pieces ?? [];
    if (seen.current.committed !== committed) {
      // Only typing makes a piece fresh: while deleting, Backspace keeps deleting.
      const field = input.current;
      const typed = committed.length > seen.current.committed.length;
      const caret = typed && field && field.selectionStart === field.selectionEnd ? field.selectionStart : null;
      fresh.current = caret === null ? undefined : freshPiece(seen.current.pieces, current, caret);
    }
    seen.current = { committed, pieces: current };
  }, [committed, pieces]);

  const commit = (value: string) => {
    setUndone((pieces) => carriedOver(pieces, committed, value).filter((piece) => standsAt(value, piece)));
    setCommitted(value);
  };

  const dismiss = (piece: QuickAddPiece) => {
    fresh.current = undefined;
    setUndone((pieces) => [...pieces, { start: piece.start, text: piece.text }]);
  };

  useEffect(() => {
    if (!prefill) return;
    setText(prefill.text);
    setCommitted(prefill.text);
    setUndone([]);
    // What a host puts in was not just typed: no Backspace takes its reading back.
    seen.current = { committed: prefill.text, pieces: [] };
    setCursor(prefill.text.length);
    setDismissed(false);
    pendingCaret.current = prefill.text.length;
    input.current?.focus();
  }, [prefill]);

  useLayoutEffect(() => {
    const caret = pendingCaret.current;
    if (caret === null || !input.current) return;
    pendingCaret.current = null;
    input.current.setSelectionRange(caret, caret);
  });

  const placeList = useCallback(() => {
    const rect = input.current?.getBoundingClientRect();
    if (rect) setBox({ top: rect.bottom + LIST_GAP_PX, left: rect.left, width: rect.width });
  }, []);

  useLayoutEffect(() => {
    if (!listOpen) return;
    placeList();
    window.addEventListener("resize", placeList);
    window.addEventListener("scroll", placeList, true);
    return () => {
      window.removeEventListener("resize", placeList);
      window.removeEventListener("scroll", placeList, true);
    };
  }, [listOpen, placeList]);

  // eslint-disable-next-line react-hooks/exhaustive-deps -- measures after every render; sets the row height only when it changed
  useLayoutEffect(() => {
    const element = list.current;
    if (!element) return;
    const first = element.querySelector<HTMLElement>("[role=option]");
    if (first && first.offsetHeight > 0 && first.offsetHeight !== rowHeight) setRowHeight(first.offsetHeight);
    const row = element.querySelectorAll<HTMLElement>("[role=option]")[highlight];
    if (!row) return;
    const top = scrollToShow(row.offsetTop, row.offsetTop + row.offsetHeight, element.scrollTop, element.clientHeight);
    if (top !== undefined) element.scrollTop = top;
  });

  const readCursor = () => {
    const field = input.current;
    setCursor(field?.selectionStart ?? 0);
    if (fresh.current && (field?.selectionStart !== fresh.current.end || field.selectionEnd !== fresh.current.end)) fresh.current = undefined;
    followScroll();
  };

  // The marks sit under the text, so they scroll with it.
  const followScroll = () => {
    const layer = marks.current?.firstElementChild as HTMLElement | null | undefined;
    if (layer && input.current) layer.style.transform = `translateX(${-input.current.scrollLeft}px)`;
  };
  useLayoutEffect(followScroll);

  // A click on a reading undoes it; a click on a reading undone gives it back.
  const markAt = (event: MouseEvent<HTMLInputElement>): (() => void) | undefined => {
    if (composing.current) return undefined;
    for (const mark of marks.current?.querySelectorAll<HTMLElement>("mark, .quick-undone") ?? []) {
      const rect = mark.getBoundingClientRect();
      if (event.clientX < rect.left || event.clientX > rect.right || event.clientY < rect.top || event.clientY > rect.bottom) continue;
      const start = Number(mark.dataset.start);
      if (mark.tagName !== "MARK") return () => setUndone((pieces) => pieces.filter((piece) => piece.start !== start));
      const piece = pieces?.find((candidate) => candidate.start === start);
      return piece ? () => dismiss(piece) : undefined;
    }
    return undefined;
  };
  const [hovered, setHovered] = useState(false);

  const take = (suggestion: Suggestion | undefined) => {
    if (!offer) return;
    const name = suggestion?.name ?? offer.token.query;
    const next = insertCategory(text, offer.token, name);
    setText(next.text);
    commit(next.text);
    setCursor(next.cursor);
    setDismissed(false);
    pendingCaret.current = next.cursor;
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    const justRead = fresh.current;
    if (!MODIFIER_KEYS.has(event.key)) fresh.current = undefined;
    // While the category list is open, Backspace edits its query.
    const undoable = justRead !== undefined && !(listOpen && justRead.kind === "category");
    if (undoable && event.key === "Backspace" && !isComposing(event) && !event.ctrlKey && !event.altKey && !event.metaKey) {
      const field = event.currentTarget;
      if (field.selectionStart === justRead.end && field.selectionEnd === justRead.end) {
        event.preventDefault();
        dismiss(justRead);
        return;
      }
    }
    const action = keyAction(event, listOpen);
    if (action === null) return;
    if (action === "submit") {
      event.preventDefault();
      if (!acceptsEnter) return;
      if (parse && canSubmit) onSubmit(parse);
      else onCannotSubmit();
      return;
    }
    event.preventDefault();
    event.stopPropagation();
    if (action === "next" || action === "previous") setHighlight((index) => movedHighlight(index, suggestions.length, action));
    else if (action === "take") take(suggestions[highlight]);
    else {
      escapeTakenAt.current = performance.now();
      setDismissed(true);
    }
  };

  const openSyntax = () => {
    const url = syntaxPageUrl();
    if (url) openExternal(url).catch((error) => console.warn("[quick] 記法ページを開けませんでした", error));
  };

  // While an input method composes, the last reading is drawn over the text around the composition.
  const drawnPieces: DrawnPiece[] = [
    ...(pieces ? carriedOver(pieces, committed, text) : []),
    ...carriedOver(undone, committed, text).map((piece) => ({ kind: "undone" as const, start: piece.start, end: piece.start + piece.text.length, text: piece.text })),
  ];
  const length = parse ? effectiveLength(parse) : undefined;
  const exact = parse?.categoryName !== undefined ? categories.find((c) => c.name === parse.categoryName) : undefined;
  const height = listHeight(rowHeight, suggestions.length, window.innerHeight, box?.top ?? 0);

  const listElement =
    listOpen && box ? (
      <div
        ref={list}
        className="quick-suggest"
        role="listbox"
        aria-label="カテゴリ"
        data-testid="category-suggestions"
        style={{ top: box.top, left: box.left, width: box.width, ...(height !== undefined && { maxHeight: height }) }}
        onMouseDown={(event) => event.preventDefault()}
      >
        {suggestions.map((suggestion, index) => (
          <div
            key={`${suggestion.kind}:${suggestion.name}`}
            role="option"
            aria-selected={index === highlight}
            className={`quick-suggest__row${index === highlight ? " is-highlighted" : ""}`}
            onMouseMove={() => setHighlight(index)}
            onClick={() => take(suggestion)}
          >
            {suggestion.kind === "category" ? (
              <>
                <span className="quick-suggest__icon" style={{ backgroundColor: `${suggestion.color}20` }}>
                  {suggestion.emoji ? <CategoryEmoji category={suggestion} size={14} /> : <span className="quick-suggest__dot" style={{ backgroundColor: suggestion.color }} />}
                </span>
                <span className="quick-suggest__name">{suggestion.name}</span>
              </>
            ) : (
              <>
                <span className="quick-suggest__icon quick-suggest__icon--new">+</span>
                <span className="quick-suggest__name">「{suggestion.name}」を新規作成</span>
              </>
            )}
          </div>
        ))}
      </div>
    ) : null;

  return (
    <div className="quick-form">
      <header className="quick-form__header">
        <h2 className="quick-form__heading">タスクを追加</h2>
        {headerExtra}
        <button
          type="button"
          className="quick-form__syntax"
          title="書き方の一覧をブラウザで開く"
          onMouseDown={(event) => event.preventDefault()}
          onClick={openSyntax}
        >
          記法を確認
        </button>
      </header>
      <div className="quick-form__field">
        <ProgramMark size={28} />
        <div className={`quick-form__line${hovered ? " is-over-mark" : ""}`}>
          <div ref={marks} className="quick-form__marks" aria-hidden="true" data-testid="quick-marks">
            <div className="quick-form__marks-text">
              {markSegments(text, drawnPieces).map((segment, index) =>
                segment.piece?.kind === "undone" ? (
                  <span key={index} className="quick-undone" data-start={segment.piece.start}>
                    {segment.text}
                  </span>
                ) : segment.piece ? (
                  <mark key={index} className="quick-mark" data-kind={segment.piece.kind} data-start={segment.piece.start}>
                    {segment.text}
                  </mark>
                ) : (
                  segment.text
                ),
              )}
            </div>
          </div>
          <input
            ref={input}
            className="quick-form__input"
            name="moradune-quick"
            type="text"
            placeholder={QUICK_ADD_PLACEHOLDER}
            value={text}
            autoFocus
            data-autofocus=""
            spellCheck={false}
            autoCapitalize="off"
            autoCorrect="off"
            autoComplete="off"
            role="combobox"
            aria-expanded={listOpen}
            aria-autocomplete="list"
            onChange={(event) => {
              const value = event.target.value;
              setText(value);
              setCursor(event.target.selectionStart ?? value.length);
              setDismissed(false);
              if (!composing.current && !(event.nativeEvent as InputEvent).isComposing) commit(value);
            }}
            onCompositionStart={() => {
              composing.current = true;
            }}
            onCompositionEnd={(event) => {
              composing.current = false;
              commit(event.currentTarget.value);
            }}
            onSelect={readCursor}
            onScroll={followScroll}
            onKeyDown={onKeyDown}
            onClick={(event) => {
              const field = event.currentTarget;
              if (field.selectionStart !== field.selectionEnd) return;
              markAt(event)?.();
              setHovered(false);
            }}
            onMouseMove={(event) => {
              const over = markAt(event) !== undefined;
              if (over !== hovered) setHovered(over);
            }}
            onMouseLeave={() => setHovered(false)}
            title={hovered ? "クリックで読み取りをやめる・戻す" : undefined}
          />
        </div>
        <span className={`quick-form__hint${canSubmit ? "" : " is-faint"}`}>
          <kbd>↵</kbd> 追加
        </span>
      </div>
      <div className={`quick-form__preview${parse ? " is-open" : ""}`}>
        <div className="quick-form__chips">
          {parse ? (
            <>
              {parse.title !== "" ? <Chip caption="タイトル" testId="preview-title">{parse.title}</Chip> : null}
              {parse.start !== undefined ? (
                <>
                  <Chip caption="日付" testId="preview-date" kind="date">{monthDay(parse.start)}</Chip>
                  <Chip caption="時間" testId="preview-time" kind="time">
                    {parse.allDay ? "終日" : formatInstantTime(parse.start, timeFormat)}
                  </Chip>
                </>
              ) : null}
              {length ? (
                <Chip caption="長さ" testId="preview-duration" kind="length" dashed={length.isDefault}>
                  {length.minutes}分
                </Chip>
              ) : null}
              {parse.categoryName !== undefined ? (
                <div className="quick-chip" data-kind="category">
                  <span className="quick-chip__caption">カテゴリ</span>
                  {exact ? (
                    <CategoryBadge category={exact} testId="preview-category" />
                  ) : (
                    <span className="quick-chip__value is-dashed" data-testid="preview-category">
                      #{parse.categoryName}
                      <small className="quick-chip__new">new</small>
                    </span>
                  )}
                </div>
              ) : null}
            </>
          ) : null}
        </div>
        {refusal !== null ? (
          <p className="quick-form__refusal" role="status" data-testid="preview-refusal">
            {refusal}
          </p>
        ) : null}
      </div>
      {listElement ? createPortal(listElement, input.current?.closest("dialog") ?? document.body) : null}
    </div>
  );
}

function monthDay(instant: number): string {
  const date = new Date(instant);
  return `${date.getMonth() + 1}/${date.getDate()}`;
}

interface ChipProps {
  caption: string;
  testId: string;
  /** The kind of piece it shows, whose colour the line's mark shares. */
  kind?: "date" | "time" | "length";
  dashed?: boolean;
  children: ReactNode;
}

function Chip({ caption, testId, kind, dashed = false, children }: ChipProps) {
  return (
    <div className="quick-chip" data-kind={kind}>
      <span className="quick-chip__caption">{caption}</span>
      <span className={`quick-chip__value${dashed ? " is-dashed" : ""}`} data-testid={testId}>
        {children}
      </span>
    </div>
  );
}
