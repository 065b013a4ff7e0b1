import { appConfig } from "../shell/config";
import { emojiImages } from "./emojiImages";
import { isSafeSvg, svgDataAddress } from "./svgText";

const MEMO_LIMIT = 100;
const memo = new Map<string, string>();

function memoizedAddress(svg: string): string {
  let address = memo.get(svg);
  if (address === undefined) {
    if (memo.size >= MEMO_LIMIT) memo.clear();
    address = svgDataAddress(svg);
    memo.set(svg, address);
  }
  return address;
}

/** Where a stored emoji is drawn from: its own SVG text, else the icon service; undefined for neither. */
export function emojiImageSource(name: string | undefined, svg: string | undefined, iconBase: string | null): string | undefined {
  if (svg !== undefined && svg !== "" && isSafeSvg(svg)) return memoizedAddress(svg);
  return name ? emojiImages(iconBase).svgAddress(name) : undefined;
}

export interface EmojiImageProps {
  /** A name of the emoji catalogue. */
  name?: string | undefined;
  /** The SVG text stored with the record at the pick; drawn without the network. */
  svg?: string | undefined;
  /** Width and height in CSS pixels; 16 when not given. */
  size?: number;
  className?: string;
}

/** A stored emoji: its picture, or nothing when there is none to draw. */
export function EmojiImage({ name, svg, size = 16, className }: EmojiImageProps) {
  const source = emojiImageSource(name, svg, appConfig().iconBase);
  if (source === undefined) return null;
  return <img className={className} src={source} alt="" draggable={false} width={size} height={size} />;
}
