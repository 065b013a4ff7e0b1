// Starting Google's consent for a new or renewed connection: the backend gives the address, the
// system browser opens it, and the backend finishes the connection on its callback.

import { useCallback } from "react";
import { useAction } from "../../backend/react";
import { openExternal } from "../../shell/openExternal";

export function useStartOAuth(): () => Promise<void> {
  const begin = useAction<Record<string, never>, { authorizationUrl: string }>("googleCalendarActions.beginOAuth");
  return useCallback(async () => {
    const { authorizationUrl } = await begin({});
    await openExternal(authorizationUrl);
  }, [begin]);
}
