import { clsx } from 'clsx';
import {
  Brain,
  Check,
  ChevronDown,
  CircleQuestionMark,
  Code,
  Eye,
  EyeOff,
  File,
  FilePlus,
  Folder,
  FolderOpen,
  FolderPlus,
  GitBranch,
  History,
  Info,
  Key,
  Lightbulb,
  Lock,
  Minus,
  Network,
  Palette,
  Plus,
  RefreshCw,
  Rocket,
  Search,
  Send,
  Settings,
  Sparkles,
  User,
  Users,
  WandSparkles,
  X,
  type LucideIcon,
} from 'lucide-react';
import type { SVGProps } from 'react';

export interface IconProps extends Omit<SVGProps<SVGSVGElement>, 'ref'> {
  size?: number;
}

/** One look for every glyph of the UI: outline strokes in the current text colour. */
export function Icon({ glyph: Glyph, size = 16, className, ...rest }: IconProps & { glyph: LucideIcon }) {
  return (
    <Glyph
      size={size}
      fill="none"
      stroke="currentColor"
      strokeWidth={1.6}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      {...rest}
      className={clsx('inline-block shrink-0', className)}
    />
  );
}

const glyph = (drawing: LucideIcon) => {
  const Glyph = (props: IconProps) => <Icon glyph={drawing} {...props} />;
  Glyph.displayName = `${drawing.displayName ?? 'Glyph'}Icon`;
  return Glyph;
};

export const FolderIcon = glyph(Folder);
export const SearchIcon = glyph(Search);
export const GitBranchIcon = glyph(GitBranch);
export const SparklesIcon = glyph(Sparkles);
export const HistoryIcon = glyph(History);
export const RocketIcon = glyph(Rocket);
export const WandIcon = glyph(WandSparkles);
export const FilePlusIcon = glyph(FilePlus);
export const FileIcon = glyph(File);
export const FolderPlusIcon = glyph(FolderPlus);
export const RefreshIcon = glyph(RefreshCw);
export const XIcon = glyph(X);
export const FolderOpenIcon = glyph(FolderOpen);
export const SettingsIcon = glyph(Settings);
export const UserIcon = glyph(User);
export const KeyIcon = glyph(Key);
export const PaletteIcon = glyph(Palette);
export const InfoIcon = glyph(Info);
export const HelpCircleIcon = glyph(CircleQuestionMark);
export const CheckIcon = glyph(Check);
export const LockIcon = glyph(Lock);
export const UsersIcon = glyph(Users);
export const PlusIcon = glyph(Plus);
export const MinusIcon = glyph(Minus);
export const ChevronDownIcon = glyph(ChevronDown);
export const EyeIcon = glyph(Eye);
export const EyeOffIcon = glyph(EyeOff);
export const NetworkIcon = glyph(Network);
export const BrainIcon = glyph(Brain);
export const CodeIcon = glyph(Code);
export const SendIcon = glyph(Send);
export const LightbulbIcon = glyph(Lightbulb);
