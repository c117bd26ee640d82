// The icons the page draws, from one set so every screen speaks the same visual
// language. Screens take them from here, not from the set directly, so a change of
// icon for a meaning is made once.
export {
  Bot as AgentsIcon,
  BookOpen as KnowledgeIcon,
  CalendarClock as KestrixIcon,
  FilePenLine as ManuscriptsIcon,
  Image as MediaIcon,
  LayoutDashboard as HomeIcon,
  MessageSquare as ChatIcon,
  PanelLeftClose as CollapseIcon,
  PanelLeftOpen as ExpandIcon,
  Settings as SettingsIcon,
  Sparkles as BrandIcon,
} from "lucide-react";
export type { LucideIcon as Icon } from "lucide-react";
export {
  Archive as ArchiveIcon,
  Check as CheckIcon,
  Copy as CopyIcon,
  Cpu as ModelIcon,
  Download as ExportIcon,
  FileText as SaveDraftIcon,
  GitFork as ForkIcon,
  ListTree as OutlineIcon,
  MoreHorizontal as MoreIcon,
  NotebookPen as NoteIcon,
  Pencil as RenameIcon,
  Library as KnowledgeBaseIcon,
  Clapperboard as ScriptIcon,
  Code as CodeIcon,
  GalleryVerticalEnd as RichPostIcon,
  Trash2 as DeleteIcon,
} from "lucide-react";
export {
  CircleCheck as StepDoneIcon,
  CircleX as StepFailedIcon,
  CircleDashed as StepIdleIcon,
  LoaderCircle as StepRunningIcon,
  ShieldQuestion as StepWaitingIcon,
} from "lucide-react";
