// The shared components every screen builds on.
export { Button, type ButtonProps } from "./Button";
export { TextField, SelectField, type Choice } from "./Field";
export { Dialog, type DialogProps } from "./Dialog";
export { Banner, type BannerProps } from "./Banner";
export { StatusBadge, type Tone } from "./StatusBadge";
export { ToastRegion, showToast, dismissToast, type Toast } from "./toasts";
export { errorText, errorFacts, errorSentences, type ErrorFacts, type ErrorKind } from "./errors";
export { ErrorNotice, type ErrorNoticeProps } from "./ErrorNotice";
export { GroupedArea, type Group } from "./GroupNav";
export { useSubmit } from "./useSubmit";
export { LoadError } from "./LoadError";
export { ConnectionBadge, useConnection } from "./ConnectionBadge";
export { PathsDialog, pathsFromText, typedPathsProblem } from "./PathsDialog";
export { LanguageSwitch } from "./LanguageSwitch";
export { ChoiceCards, type CardChoice } from "./ChoiceCards";
export { Checkbox, IconButton, Switch, Tabs, ToggleGroup, Tooltip, type Tab, type ToggleChoice } from "./controls";
export { Menu, type MenuItem } from "./Menu";
export { ConflictView, type SaveConflictState } from "./ConflictView";
