// One status slot in the title bar; the latest active claim shows its text.

import { createContext, useContext, useEffect, useId, useMemo, useState, type ReactNode } from "react";
import { Spinner } from "../../session/Spinner";

interface Claim {
  key: string;
  text: string;
}

interface BusyLabelControl {
  claim(key: string, text: string): void;
  release(key: string): void;
  current: Claim | null;
}

const BusyLabelContext = createContext<BusyLabelControl | null>(null);

export function BusyLabelProvider({ children }: { children?: ReactNode }) {
  const [claims, setClaims] = useState<Claim[]>([]);
  const control = useMemo<BusyLabelControl>(
    () => ({
      claim: (key, text) => setClaims((list) => [...list.filter((item) => item.key !== key), { key, text }]),
      release: (key) => setClaims((list) => list.filter((item) => item.key !== key)),
      current: claims[claims.length - 1] ?? null,
    }),
    [claims],
  );
  return <BusyLabelContext.Provider value={control}>{children}</BusyLabelContext.Provider>;
}

function useControl(): BusyLabelControl {
  const control = useContext(BusyLabelContext);
  if (!control) throw new Error("the busy label needs a BusyLabelProvider above it");
  return control;
}

/** Shows `text` in the title bar while `active` holds and this view is mounted. */
export function useBusyLabel(active: boolean, text: string): void {
  const key = useId();
  const { claim, release } = useControl();
  useEffect(() => {
    if (!active) return;
    claim(key, text);
    return () => release(key);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- claim and release change with every claim; the key is what matters
  }, [active, text, key]);
}

export function BusyLabelSlot() {
  const { current } = useControl();
  if (!current) return null;
  return (
    <span className="busy-label" role="status">
      <Spinner size={12} />
      {current.text}
    </span>
  );
}
