import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { TOUR_SLIDES, WelcomeTour, tourSlides } from './WelcomeTour';

const tour = () => screen.queryByRole('dialog', { name: 'Welcome tour' });
const slide = () => Number(tour()!.getAttribute('data-slide'));
const lit = () => screen.getByTestId('tour-progress').querySelectorAll('[data-on]').length;
const press = (key: string) => fireEvent.keyDown(window, { key });
const click = (name: string) => fireEvent.click(screen.getByRole('button', { name }));

function openTour() {
  const onClose = vi.fn();
  const view = render(<WelcomeTour open onClose={onClose} />);
  return { onClose, view };
}

describe('the slides', () => {
  it('are the five features in order, with their shortcuts and where to find them', () => {
    const slides = tourSlides((k) => `Ctrl+${k}`);
    expect(slides.map((s) => [s.kicker, s.title, s.shortcut ?? null])).toEqual([
      ['Why Velmar is different', 'A team of agents, not one model', null],
      ['The killer feature', 'Ctrl+K — Composer', 'Ctrl+K'],
      ['For bigger changes', 'Chat panel + /plan', '/plan <goal>'],
      ['Never lose work', 'Time Machine — undo any AI change', null],
      ['Plan visually', 'Architect — Stack & Schema designer', null],
    ]);
    expect(slides[1].body.startsWith('Press Ctrl+K anywhere in the editor.')).toBe(true);
    expect(slides[2].body).toContain('too big for Ctrl+K');
    expect(tourSlides((k) => `⌘${k}`)[1].title).toBe('⌘K — Composer');
    expect(slides.map((s) => s.findIt ?? null)).toEqual([
      null,
      'Works in any file — selected text scopes the change.',
      'Chat panel is on the right.',
      'Clock icon in the activity bar on the left.',
      'Network icon in the activity bar.',
    ]);
    // The first body ends with the sentence of our own, which names no other product.
    expect(slides[0].body).toMatch(
      /^Every change flows through a Planner → Implementer → Reviewer → Security → QA pipeline\. Each agent has one job\. You see what they do, approve or reject\. Single-model editors .+ review\.$/,
    );
  });
});

describe('WelcomeTour', () => {
  it('renders nothing while closed, and each opening starts at slide 1', () => {
    const onClose = vi.fn();
    const { rerender } = render(<WelcomeTour open={false} onClose={onClose} />);
    expect(tour()).toBeNull();
    rerender(<WelcomeTour open onClose={onClose} />);
    click('Next →');
    click('Next →');
    expect(slide()).toBe(3);
    rerender(<WelcomeTour open={false} onClose={onClose} />);
    rerender(<WelcomeTour open onClose={onClose} />);
    expect(slide()).toBe(1);
  });

  it.each([
    // Keys and buttons pressed from slide 1, then the slide reached, the segments lit, whether it closed.
    ['right arrow', ['→'], 2, false],
    ['left arrow on slide 1 does nothing', ['←'], 1, false],
    ['right arrow on slide 5 does nothing', ['→', '→', '→', '→', '→', '→'], 5, false],
    ['left arrow goes back', ['→', '→', '←'], 2, false],
    ['Next and Back', ['Next →', 'Next →', '← Back'], 2, false],
    ['Escape closes', ['→', 'Escape'], null, true],
    ['Skip tour closes', ['Skip tour'], null, true],
    ["Let's go on slide 5 closes", ['→', '→', '→', '→', "Let's go →"], null, true],
  ])('%s', (_name, steps, expected, closed) => {
    const { onClose } = openTour();
    const keys: Record<string, string> = { '→': 'ArrowRight', '←': 'ArrowLeft', Escape: 'Escape' };
    for (const s of steps) {
      if (keys[s]) press(keys[s]);
      else click(s);
    }
    expect(onClose).toHaveBeenCalledTimes(closed ? 1 : 0);
    if (expected !== null) {
      expect(slide()).toBe(expected);
      expect(lit()).toBe(expected);
      expect(screen.getByText(`${expected} of 5`)).toBeTruthy();
    }
  });

  it('the arrows and Escape suppress their default action', () => {
    openTour();
    for (const key of ['ArrowRight', 'ArrowLeft', 'Escape']) {
      const e = new KeyboardEvent('keydown', { key, cancelable: true });
      window.dispatchEvent(e);
      expect(e.defaultPrevented).toBe(true);
    }
  });

  it('slide 5 offers "Let\'s go →" in place of "Next →"; Back is disabled on slide 1', () => {
    openTour();
    expect((screen.getByRole('button', { name: '← Back' }) as HTMLButtonElement).disabled).toBe(true);
    for (let i = 0; i < 4; i++) press('ArrowRight');
    expect(screen.queryByRole('button', { name: 'Next →' })).toBeNull();
    expect(screen.getByRole('button', { name: "Let's go →" })).toBeTruthy();
  });

  it('a press on the backdrop closes; one inside the box does not', () => {
    const { onClose } = openTour();
    fireEvent.mouseDown(tour()!);
    expect(onClose).not.toHaveBeenCalled();
    const backdrop = screen.getByTestId('welcome-tour-backdrop');
    expect(backdrop.className).toContain('z-[180]');
    fireEvent.mouseDown(backdrop);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('shows the shortcut in a key cap and the find-it line where the slide has them', () => {
    openTour();
    expect(tour()!.querySelector('kbd')).toBeNull();
    press('ArrowRight');
    expect(tour()!.querySelector('kbd')!.textContent).toBe(TOUR_SLIDES[1].shortcut);
    expect(tour()!.textContent).toContain('Try it:');
    expect(tour()!.textContent).toContain(TOUR_SLIDES[1].findIt);
  });

  it('stops listening for keys once closed', () => {
    const { onClose, view } = openTour();
    view.rerender(<WelcomeTour open={false} onClose={onClose} />);
    press('Escape');
    expect(onClose).not.toHaveBeenCalled();
  });
});
