import { DiffViewer } from '../../diff/DiffViewer';
import { keepMissingFinalNewline } from '../../patch/finalNewline';
import { type OpView } from './cardData';
import { useFileText } from './useFileText';

/** One operation's diff against the file as it is now, showing what the applier will write; a create over an existing file diffs against it. */
export function OpDiff({ op }: { op: OpView }) {
  const reads = op.kind === 'update' || op.kind === 'delete' || op.kind === 'create';
  const current = useFileText(op.path, reads);
  if (op.kind === 'rename') {
    return (
      <div className="rounded border border-edge bg-bg-inset px-2 py-1 font-mono text-[11px]">{`rename: ${op.from} → ${op.to}`}</div>
    );
  }
  if (!reads) return null;
  if (current === null) return <div className="text-ink-2">{`loading ${op.path}…`}</div>;
  return (
    <DiffViewer
      path={op.path}
      oldText={current}
      newText={op.kind === 'delete' ? '' : keepMissingFinalNewline(current, op.content)}
      height={300}
    />
  );
}
