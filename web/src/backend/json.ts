// A value as JSON carries it, shared by the protocol's messages and the refusals' details.

export type JsonValue = null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue };
