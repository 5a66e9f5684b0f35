// When the welcome tour comes up by itself: once, shortly after the first workspace opens after
// the wizard, and then as a one-time offer in every workspace not offered it before.
import type { SettingsState } from '../settings/useSettingsStore';
import { showToast, type NewToast } from '../ui/useToastStore';
import type { StoreLike } from '../workbench/features';

export const FIRST_TOUR_DELAY_MS = 350;
export const TOUR_OFFER_DELAY_MS = 500;
export const TOUR_OFFER_TTL_MS = 10_000;

export interface TourInputs {
  hydrated: boolean;
  onboardingComplete: boolean;
  tourCompleted: boolean;
  root: string | null;
  prompted: boolean;
}

export type TourTrigger = 'first-tour' | 'offer' | null;

export function tourTrigger(s: TourInputs): TourTrigger {
  if (!s.hydrated || !s.onboardingComplete || !s.root) return null;
  if (!s.tourCompleted) return 'first-tour';
  return s.prompted ? null : 'offer';
}

export function tourOfferToast(openTour: () => void): NewToast {
  return {
    tone: 'info',
    greeting: 'tour-offer',
    title: 'First time in this project?',
    body: "Quick refresher on Velmar's killer features — Composer, Time Machine, Architect. Takes about a minute.",
    action: { label: 'Take the tour', onClick: openTour },
    ttl_ms: TOUR_OFFER_TTL_MS,
  };
}

type TourSettings = Pick<
  SettingsState,
  'hydrated' | 'onboardingComplete' | 'tourCompleted' | 'hasTourBeenPrompted' | 'markTourPrompted'
>;

export interface TourTriggerDeps {
  settings: StoreLike<TourSettings>;
  workspace: StoreLike<{ root: string | null }>;
  openTour: () => void;
  toast?: (toast: NewToast) => unknown;
}

/** Watches the flags and the open workspace; answers a function that stops watching. */
export function startTourTriggers({ settings, workspace, openTour, toast = showToast }: TourTriggerDeps): () => void {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let last = '';

  const evaluate = () => {
    const s = settings.getState();
    const root = workspace.getState().root;
    const signature = JSON.stringify([s.hydrated, s.onboardingComplete, s.tourCompleted, root]);
    if (signature === last) return;
    last = signature;
    if (timer) clearTimeout(timer);
    timer = null;
    const trigger = tourTrigger({ ...s, root, prompted: root ? s.hasTourBeenPrompted(root) : false });
    if (trigger === 'first-tour') {
      // The folder the tour first runs in has had it: no offer of it there once it ends.
      if (root) s.markTourPrompted(root);
      timer = setTimeout(openTour, FIRST_TOUR_DELAY_MS);
    } else if (trigger === 'offer' && root) {
      // Marked before the toast shows: a workspace left within the pause is not offered again.
      s.markTourPrompted(root);
      timer = setTimeout(() => toast(tourOfferToast(openTour)), TOUR_OFFER_DELAY_MS);
    }
  };

  const stops = [settings.subscribe(evaluate), workspace.subscribe(evaluate)];
  evaluate();
  return () => {
    if (timer) clearTimeout(timer);
    stops.forEach((stop) => stop());
  };
}

/** What the workbench listens for to open the tour. */
export function requestWelcomeTour(target: Pick<EventTarget, 'dispatchEvent'> = window): void {
  target.dispatchEvent(new Event('velmar:open-welcome-tour'));
}
