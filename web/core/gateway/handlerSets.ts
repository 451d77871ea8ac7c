// Sets of handlers under a key, and calling them so that one faulty handler does not keep the
// others from their value.

export function callEach<T>(handlers: Iterable<(value: T) => void> | undefined, value: T, what: string): void {
  if (!handlers) return;
  for (const handler of [...handlers]) {
    try {
      handler(value);
    } catch (error) {
      console.error(`[Gateway] ${what} handler failed:`, error);
    }
  }
}

// Adds the value under the key; answers its removal.
export function addTo<K, V>(map: Map<K, Set<V>>, key: K, value: V): () => void {
  let set = map.get(key);
  if (!set) {
    set = new Set();
    map.set(key, set);
  }
  set.add(value);
  return () => {
    const current = map.get(key);
    if (!current) return;
    current.delete(value);
    if (current.size === 0) map.delete(key);
  };
}
