// A store that belongs to one component instance rather than to the page: the owner makes it
// once and provides it, the parts below read it through the hooks made here.
import { createContext, useContext } from 'react';
import { useStore, type StoreApi } from 'zustand';

export function scopedStore<State extends Actions, Actions>(owner: string) {
  const Context = createContext<StoreApi<State> | null>(null);
  const useApi = (): StoreApi<State> => {
    const store = useContext(Context);
    if (!store) throw new Error(`the ${owner} store is used outside the ${owner}`);
    return store;
  };
  return {
    Provider: Context.Provider,
    useApi,
    /** One value of the state; the caller redraws when that value changes. */
    useValue: <T>(selector: (state: State) => T): T => useStore(useApi(), selector),
    /** The actions; they never change, so the caller does not redraw for them. */
    useActions: (): Actions => useApi().getState(),
  };
}
