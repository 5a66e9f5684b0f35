import { nanoid } from 'nanoid';
import { create } from 'zustand';

export type ToastTone = 'ok' | 'warn' | 'danger' | 'info';

export interface ToastAction {
  label: string;
  onClick: () => void;
}

export interface Toast {
  id: string;
  /** Any other value is shown as "info". */
  tone: ToastTone | (string & {});
  title: string;
  body?: string;
  action?: ToastAction;
  /** Absent or null: 6000 ms; 0: until dismissed. */
  ttl_ms?: number | null;
  /**
   * One of the notices that greet a newly opened folder: these show one at a time, in the order
   * of `GREETING_ORDER` among those waiting, and each one's life starts when it shows.
   */
  greeting?: Greeting;
}

/** The order in which waiting greetings are shown; the standards banner, when it shows, goes before them all. */
export const GREETING_ORDER = ['check-errors', 'detected', 'tour-offer'] as const;
export type Greeting = (typeof GREETING_ORDER)[number];

export type NewToast = Omit<Toast, 'id'>;

export const DEFAULT_TOAST_TTL_MS = 6000;

interface ToastState {
  toasts: Toast[];
  /** Greetings not shown yet, because another greeting is on screen. */
  waiting: Toast[];
  /** Greeting overlays other than toasts (the standards banner) now on screen. */
  held: number;
  push: (toast: NewToast) => string;
  dismiss: (id: string) => void;
  /** Marks a greeting overlay of another kind as shown; the answer marks it gone. */
  holdGreetings: () => () => void;
}

const rank = (t: Toast) => GREETING_ORDER.indexOf(t.greeting!);

// Each showing of a toast has its own life: a greeting sent back to wait (the standards banner
// came up) must not be ended by the timer of its first showing.
let lives = 0;
const lifeOf = new Map<string, number>();

function startLife(id: string, ttl: number): void {
  const life = ++lives;
  lifeOf.set(id, life);
  // Not cancelled by a manual dismissal: the later dismiss simply finds nothing.
  if (ttl > 0)
    setTimeout(() => {
      if (lifeOf.get(id) !== life) return;
      lifeOf.delete(id);
      useToastStore.getState().dismiss(id);
    }, ttl);
}

// Shows the next waiting greeting once nothing else greets.
function promote(): void {
  const s = useToastStore.getState();
  if (s.held > 0 || s.waiting.length === 0 || s.toasts.some((t) => t.greeting)) return;
  const next = s.waiting.reduce((a, b) => (rank(b) < rank(a) ? b : a));
  useToastStore.setState({ toasts: [...s.toasts, next], waiting: s.waiting.filter((t) => t !== next) });
  startLife(next.id, next.ttl_ms ?? DEFAULT_TOAST_TTL_MS);
}

export const useToastStore = create<ToastState>()((set, get) => ({
  toasts: [],
  waiting: [],
  held: 0,
  push: (toast) => {
    const id = nanoid();
    const ttl = typeof toast.ttl_ms === 'number' ? toast.ttl_ms : DEFAULT_TOAST_TTL_MS;
    const shown = { ...toast, id, ttl_ms: ttl };
    const s = get();
    if (toast.greeting && (s.held > 0 || s.waiting.length > 0 || s.toasts.some((t) => t.greeting))) {
      set({ waiting: [...s.waiting, shown] });
      promote();
      return id;
    }
    set({ toasts: [...s.toasts, shown] });
    startLife(id, ttl);
    return id;
  },
  dismiss: (id) => {
    const s = get();
    if (s.waiting.some((t) => t.id === id)) set({ waiting: s.waiting.filter((t) => t.id !== id) });
    else if (s.toasts.some((t) => t.id === id)) set({ toasts: s.toasts.filter((t) => t.id !== id) });
    else return;
    promote();
  },
  holdGreetings: () => {
    // The banner goes first: a greeting already up waits behind it, its life to start again.
    set((s) => {
      const up = s.toasts.filter((t) => t.greeting);
      for (const t of up) lifeOf.delete(t.id);
      return { held: s.held + 1, toasts: s.toasts.filter((t) => !t.greeting), waiting: [...up, ...s.waiting] };
    });
    let released = false;
    return () => {
      if (released) return;
      released = true;
      set((s) => ({ held: s.held - 1 }));
      promote();
    };
  },
}));

/** Whether the toast is on screen or waiting its turn. */
export const toastPending = (s: Pick<ToastState, 'toasts' | 'waiting'>, id: string) =>
  s.toasts.some((t) => t.id === id) || s.waiting.some((t) => t.id === id);

export function showToast(toast: NewToast): string {
  return useToastStore.getState().push(toast);
}
