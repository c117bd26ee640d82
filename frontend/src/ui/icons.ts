// The icons the page draws, from one set so every screen speaks the same visual
// language. Screens take them from here, not from the set directly, so a change of
// icon for a meaning is made once.
export {
  Bot as AgentsIcon,
  FilePlus as AddFileIcon,
  FolderPlus as AddFolderIcon,
  NotebookPen as NoteIcon,
  Search as SearchIcon,
  Archive as ArchiveIcon,
  FolderInput as MoveIcon,
  FolderOpen as OpenIcon,
  Pencil as RenameIcon,
  Plus as AddIcon,
  RotateCw as RetryIcon,
  Send as SubmitIcon,
  Trash2 as DeleteIcon,
  X as RemoveIcon,
  CircleStop as CancelIcon,
  Inbox as EmptyIcon,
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
