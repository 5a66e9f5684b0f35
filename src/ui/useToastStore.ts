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
}

export type NewToast = Omit<Toast, 'id'>;

export const DEFAULT_TOAST_TTL_MS = 6000;

interface ToastState {
  toasts: Toast[];
  push: (toast: NewToast) => string;
  dismiss: (id: string) => void;
}

export const useToastStore = create<ToastState>()((set) => ({
  toasts: [],
  push: (toast) => {
    const id = nanoid();
    const ttl = typeof toast.ttl_ms === 'number' ? toast.ttl_ms : DEFAULT_TOAST_TTL_MS;
    set((s) => ({ toasts: [...s.toasts, { ...toast, id, ttl_ms: ttl }] }));
    // Not cancelled by a manual dismissal: the later dismiss simply finds nothing.
    if (ttl > 0) setTimeout(() => useToastStore.getState().dismiss(id), ttl);
    return id;
  },
  dismiss: (id) =>
    set((s) => (s.toasts.some((t) => t.id === id) ? { toasts: s.toasts.filter((t) => t.id !== id) } : s)),
}));

export function showToast(toast: NewToast): string {
  return useToastStore.getState().push(toast);
}
