// @vitest-environment node
import { beforeEach, describe, expect, it } from 'vitest';
import { useGenesisStore } from './useGenesisStore';

const s = () => useGenesisStore.getState();
const DOCS = {
  genesis: '# Genesis\n',
  backlog: { version: 1 as const, generatedAt: 't', epics: [] },
  blueprint: '# B\n',
};

beforeEach(() => {
  useGenesisStore.setState({
    status: 'closed',
    masterPrompt: 'p',
    genesis: '',
    backlog: null,
    blueprint: '',
    pipelineError: null,
  });
});

describe('useGenesisStore', () => {
  // Each write is tried from the run before the current one, from the current one, and without an id.
  it.each([
    {
      name: 'updateAgent',
      write: (id?: number) => s().updateAgent('qa', { status: 'running' }, id),
      landed: () => s().agents.qa.status === 'running',
    },
    {
      name: 'appendAgentOutput',
      write: (id?: number) => s().appendAgentOutput('qa', 'chunk', id),
      landed: () => s().agents.qa.output === 'chunk',
    },
    {
      name: 'setSynthesis',
      write: (id?: number) => s().setSynthesis(DOCS, id),
      landed: () => s().status === 'preview' && s().genesis === DOCS.genesis,
    },
    {
      name: 'setError',
      write: (id?: number) => s().setError('boom', id),
      landed: () => s().status === 'error' && s().pipelineError === 'boom',
    },
  ])('$name from a run that is no longer current is dropped', ({ write, landed }) => {
    s().startPipeline();
    const old = s().runId;
    s().startPipeline();
    write(old);
    expect(landed()).toBe(false);
    expect(s().status).toBe('running');
    write(s().runId);
    expect(landed()).toBe(true);
    s().startPipeline();
    write();
    expect(landed()).toBe(true);
  });

  it('startPipeline clears the run and the documents but keeps the prompt; open shows the preview only with documents', () => {
    s().setSynthesis(DOCS);
    s().appendAgentOutput('planner', 'old');
    s().startPipeline();
    expect(s()).toMatchObject({
      status: 'running',
      masterPrompt: 'p',
      genesis: '',
      blueprint: '',
      backlog: null,
      pipelineError: null,
    });
    expect(s().agents.planner).toEqual({ status: 'pending', output: '' });
    s().close();
    s().open();
    expect(s().status).toBe('input');
    s().setSynthesis(DOCS);
    s().close();
    s().open();
    expect(s().status).toBe('preview');
    s().reset();
    expect(s()).toMatchObject({ status: 'input', masterPrompt: '', genesis: '', backlog: null });
  });
});
