import { useCallback, useEffect, useRef, useState } from "react";

export const SHAKE_MS = 400;

/** A refused submission shakes the host: off, on at the next frame, off again after 400 ms; a new shake restarts it. */
export function useShake(): [boolean, () => void] {
  const [shaking, setShaking] = useState(false);
  const frame = useRef(0);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const shake = useCallback(() => {
    cancelAnimationFrame(frame.current);
    clearTimeout(timer.current);
    setShaking(false);
    frame.current = requestAnimationFrame(() => {
      setShaking(true);
      timer.current = setTimeout(() => setShaking(false), SHAKE_MS);
    });
  }, []);
  useEffect(
    () => () => {
      cancelAnimationFrame(frame.current);
      clearTimeout(timer.current);
    },
    [],
  );
  return [shaking, shake];
}
