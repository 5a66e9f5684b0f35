import { clsx } from 'clsx';
import { displayNameFrom } from '../ai/agentNames';
import { findModel } from '../ai/modelCatalog';
import { defaultModels } from '../ai/routing';
import { AGENT_ROSTER, type RosterEntry } from '../agents/agentRoster';
import { useAgentsStore, type AgentStatus } from '../agents/useAgentsStore';
import { useSettingsStore } from '../settings/useSettingsStore';
import { shortcutLabel } from '../ui/keys';
import { MemoryPanel } from './MemoryPanel';

const STATUS: Record<AgentStatus, { text: string; tone: string; dot: string }> = {
  idle: { text: 'ready', tone: 'text-ink-2', dot: 'bg-bg-3' },
  streaming: { text: 'running…', tone: 'text-accent', dot: 'dot-pulse bg-accent ring-2 ring-accent/40' },
  done: { text: 'done', tone: 'text-ok', dot: 'bg-ok' },
  skipped: { text: 'skipped', tone: 'text-ink-2/60', dot: 'bg-ink-2/40' },
  error: { text: 'error', tone: 'text-danger', dot: 'bg-danger' },
};

function modelLabel(member: RosterEntry): string {
  const id = defaultModels[member.provider];
  return findModel(id)?.label ?? id;
}

function AgentRow({ member }: { member: RosterEntry }) {
  const enabled = useAgentsStore((s) => s.enabled[member.id]);
  const stored = useAgentsStore((s) => s.status[member.id]);
  const setEnabled = useAgentsStore((s) => s.setEnabled);
  const nickname = useSettingsStore((s) => s.agentNicknames[member.id]);
  const nicknames = useSettingsStore((s) => s.agentNicknames);
  useSettingsStore((s) => s.models[member.provider]);
  const off = member.optional && !enabled;
  const status: AgentStatus = off ? 'skipped' : (stored ?? 'idle');
  const look = STATUS[status] ?? STATUS.idle;
  const nicknamed = typeof nickname === 'string' && nickname.trim() !== '';
  const name = nicknamed ? displayNameFrom(nicknames, member.id) : member.label;
  return (
    <li
      className={clsx('flex items-start gap-2 px-3 py-2', off && 'opacity-55')}
      data-testid={`agent-row-${member.id}`}
    >
      <span className={clsx('mt-1.5 inline-block h-2 w-2 shrink-0 rounded-full', look.dot)} title={look.text} />
      <div className="min-w-0 flex-1">
        <div className="flex items-center gap-2">
          <span
            className="min-w-0 flex-1 truncate text-[13px] text-ink-0"
            title={nicknamed ? `Canonical role: ${member.label}` : undefined}
          >
            {name}
          </span>
          <span className={clsx('shrink-0 text-[11px]', look.tone)}>{look.text}</span>
        </div>
        <div className="truncate text-[11px] text-ink-2">
          {modelLabel(member)}
          {' · '}
          {nicknamed && `${member.label} · `}
          {member.role}
        </div>
      </div>
      {member.optional ? (
        <button
          type="button"
          role="switch"
          aria-checked={enabled}
          aria-pressed={enabled}
          aria-label={`${name} — ${enabled ? 'disable' : 'enable'}`}
          title={enabled ? 'Click to disable' : 'Click to enable'}
          onClick={() => setEnabled(member.id, !enabled)}
          className={clsx(
            'relative mt-1 h-4 w-7 shrink-0 rounded-full transition-colors',
            enabled ? 'bg-accent' : 'bg-bg-3',
          )}
        >
          <span
            className={clsx(
              'absolute top-0.5 h-3 w-3 rounded-full bg-white transition-all',
              enabled ? 'left-3.5' : 'left-0.5',
            )}
          />
        </button>
      ) : (
        <span className="mt-0.5 w-7 shrink-0 text-center text-ok" title="Required — can't be disabled">
          ✓
        </span>
      )}
    </li>
  );
}

export function AgentsView() {
  const enabled = useAgentsStore((s) => s.enabled);
  const running = useAgentsStore((s) => AGENT_ROSTER.some((m) => s.status[m.id] === 'streaming'));
  const count = AGENT_ROSTER.filter((m) => !m.optional || enabled[m.id]).length;
  return (
    <div className="flex h-full min-h-0 flex-col text-xs" data-testid="agents-view">
      <div className="px-3 pt-2 text-right text-[11px] text-ink-2" data-testid="agents-enabled-count">
        {`${count} of ${AGENT_ROSTER.length} enabled`}
      </div>
      <div className="flex items-center gap-1.5 px-3 py-1.5 text-ink-1">
        {running ? (
          <>
            <span className="dot-pulse inline-block h-2 w-2 rounded-full bg-accent" />
            <span>Running orchestrator…</span>
          </>
        ) : (
          <>
            <span>Press</span>
            <kbd className="rounded border border-edge bg-bg-2 px-1 font-mono text-[10px]">{shortcutLabel('↩')}</kbd>
            <span>in the chat to run all enabled agents.</span>
          </>
        )}
      </div>
      <ul className="border-y border-edge">
        {AGENT_ROSTER.map((m) => (
          <AgentRow key={m.id} member={m} />
        ))}
      </ul>
      <div className="min-h-0 flex-1">
        <MemoryPanel />
      </div>
    </div>
  );
}
