// The first-look card drops a set-up step once the workspace no longer needs it, and keeps the
// steps it cannot judge (those the model proposed), reading the workspace through the host.
import { render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, removeFakeBridge } from '../../test/fakeBridge';

afterEach(() => removeFakeBridge());

const card = {
  summary: 'A small library.',
  suggestions: [],
  bootstrap_steps: [
    {
      id: 'npm-install',
      title: 'Install dependencies',
      detail: 'node_modules/ is missing',
      command: 'npm install',
      confidence: 'required',
    },
    {
      id: 'seed-db',
      title: 'Seed the database',
      detail: 'the model said so',
      command: 'npm run seed',
      confidence: 'suggested',
    },
  ],
  problem_summary: null,
};

async function shownWith(present: string[]) {
  installFakeBridge((cmd, args) => (cmd === 'path_exists' ? present.includes(String(args?.path)) : null));
  vi.resetModules();
  const [{ FirstStepsCard }, { useWorkspaceStore }] = await Promise.all([
    import('./FirstStepsCard'),
    import('../../workspace/useWorkspaceStore'),
  ]);
  useWorkspaceStore.setState({ root: '/w' });
  render(<FirstStepsCard data={card} />);
  // The look at the workspace has been answered once the host was asked for node_modules.
  await waitFor(() =>
    expect(
      (window.__VELMAR__!.invoke as ReturnType<typeof vi.fn>).mock.calls.some(([, a]) => a?.path === '/w/node_modules'),
    ).toBe(true),
  );
  await new Promise((r) => setTimeout(r, 20));
}

describe('the first-look card follows the workspace', () => {
  it('drops the install step once node_modules exists, and keeps the step it cannot judge', async () => {
    await shownWith(['/w/package.json', '/w/node_modules']);
    await waitFor(() => expect(screen.queryByText('Install dependencies')).toBeNull());
    expect(screen.getByText('Seed the database')).toBeInTheDocument();
  });

  it('keeps the install step while node_modules is missing', async () => {
    await shownWith(['/w/package.json']);
    expect(screen.getByText('Install dependencies')).toBeInTheDocument();
    expect(screen.getByText('Seed the database')).toBeInTheDocument();
  });
});
