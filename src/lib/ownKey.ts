/**
 * `obj[key] = value` as JSON.parse does it: an own "__proto__" (a model's JSON may hold one) stays
 * a key of the object, where plain assignment would set the object's prototype and drop the key.
 */
export function setOwnKey(obj: object, key: string, value: unknown): void {
  if (key === '__proto__')
    Object.defineProperty(obj, key, { value, enumerable: true, writable: true, configurable: true });
  else (obj as Record<string, unknown>)[key] = value;
}
