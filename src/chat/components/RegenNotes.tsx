import { Code } from './CardShell';
import { asRecords, asText } from './cardData';

export function RegenNotes({ findings }: { findings: unknown }) {
  const list = asRecords(findings);
  if (list.length === 0) return null;
  return (
    <div className="flex flex-col gap-0.5 rounded bg-bg-2 px-2 py-1 text-ink-2" data-testid="regen-notes">
      {list.map((f, i) => {
        const path = asText(f.path);
        return (
          <div key={i} className="truncate" title={path}>
            <span title="advisory only — no code lost">ⓘ</span> <Code>{path}</Code>
            {` · ${asText(f.summary)}`}
          </div>
        );
      })}
    </div>
  );
}
