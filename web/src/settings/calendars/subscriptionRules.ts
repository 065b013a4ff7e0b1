// The published calendars a user subscribes to, as the backend lists them, and what their rows show.

import type { Colour } from "../../domain/records";

export interface CalendarSubscription {
  _id: string;
  url: string;
  name: string;
  color: Colour;
  visible: boolean;
  displayName?: string;
  emoji?: string;
  emojiSvg?: string;
  displayColor?: Colour;
  /** How the last fetch went. */
  status: "ok" | "error";
  error?: string;
  fetchedAt: number;
}

export interface SubscriptionList {
  maxSubscriptions: number;
  subscriptions: CalendarSubscription[];
}

export function canAddSubscription(list: SubscriptionList | undefined): boolean {
  return list !== undefined && list.subscriptions.length < list.maxSubscriptions;
}

/** The list with one subscription's visibility changed, shown while the backend confirms it. */
export function withSubscriptionVisible(list: SubscriptionList, id: string, visible: boolean): SubscriptionList {
  return { ...list, subscriptions: list.subscriptions.map((entry) => (entry._id === id ? { ...entry, visible } : entry)) };
}
