// The page's local storage as the frame uses it: every access may throw (storage switched off or
// full), and each caller decides what a failure means.
export interface KeyValueStorage {
  getItem(key: string): string|null;
  setItem(key: string, value: string): void;
}

export function pageStorage(): KeyValueStorage|null {
  try {
    return (globalThis as {localStorage?: KeyValueStorage}).localStorage ?? null;
  } catch {
    return null;
  }
}
