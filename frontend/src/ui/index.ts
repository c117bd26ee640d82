// The shared components every screen builds on.
export { Button, type ButtonProps } from "./Button";
export { TextField, SelectField, type Choice } from "./Field";
export { Dialog, type DialogProps } from "./Dialog";
export { Banner, type BannerProps } from "./Banner";
export { StatusBadge, type Tone } from "./StatusBadge";
export { ToastRegion, showToast, dismissToast, type Toast } from "./toasts";
export { errorText } from "./errors";
export { GroupedArea, type Group } from "./GroupNav";
export { useSubmit } from "./useSubmit";
