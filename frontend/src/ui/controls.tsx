// The system's small controls on accessible primitives: the keyboard, focus and screen
// reader behaviour come from the primitives, the look from ui.css, so no screen draws a
// switch, a checkbox, tabs or a tooltip of its own. The menu is in Menu.tsx.
import { useId, type ButtonHTMLAttributes, type ReactNode } from "react";
import { Checkbox as CheckboxPrimitive, Switch as SwitchPrimitive, Tabs as TabsPrimitive, Tooltip as TooltipPrimitive } from "radix-ui";
import { Button } from "./Button";
import type { Icon } from "./icons";

export function Switch({
  label,
  hint,
  checked,
  disabled,
  onChange,
}: {
  label: ReactNode;
  hint?: ReactNode;
  checked: boolean;
  disabled?: boolean;
  onChange: (checked: boolean) => void;
}) {
  const id = useId();
  return (
    <div className="ui-toggle">
      <SwitchPrimitive.Root
        id={id}
        className="ui-switch"
        checked={checked}
        disabled={disabled}
        onCheckedChange={onChange}
        aria-describedby={hint ? `${id}-hint` : undefined}
      >
        <SwitchPrimitive.Thumb className="ui-switch__thumb" />
      </SwitchPrimitive.Root>
      <label htmlFor={id}>{label}</label>
      {hint ? (
        <p className="ui-field__hint ui-toggle__hint" id={`${id}-hint`}>
          {hint}
        </p>
      ) : null}
    </div>
  );
}

export function Checkbox({
  label,
  checked,
  disabled,
  onChange,
}: {
  label: ReactNode;
  checked: boolean;
  disabled?: boolean;
  onChange: (checked: boolean) => void;
}) {
  const id = useId();
  return (
    <div className="ui-toggle">
      <CheckboxPrimitive.Root
        id={id}
        className="ui-checkbox"
        checked={checked}
        disabled={disabled}
        onCheckedChange={(next) => onChange(next === true)}
      >
        <CheckboxPrimitive.Indicator className="ui-checkbox__mark" aria-hidden="true">
          ✓
        </CheckboxPrimitive.Indicator>
      </CheckboxPrimitive.Root>
      <label htmlFor={id}>{label}</label>
    </div>
  );
}

export interface Tab {
  id: string;
  label: string;
  content: ReactNode;
}

// Tabs move with the arrow keys; only the open tab's panel is in the page.
export function Tabs({
  label,
  tabs,
  value,
  onChange,
  className,
}: {
  label: string;
  tabs: Tab[];
  value: string;
  onChange: (id: string) => void;
  className?: string;
}) {
  return (
    <TabsPrimitive.Root className={["ui-tabs", className].filter(Boolean).join(" ")} value={value} onValueChange={onChange}>
      <TabsPrimitive.List className="ui-tabs__list" aria-label={label}>
        {tabs.map((tab) => (
          <TabsPrimitive.Trigger key={tab.id} value={tab.id} className="ui-tabs__tab">
            {tab.label}
          </TabsPrimitive.Trigger>
        ))}
      </TabsPrimitive.List>
      {tabs.map((tab) => (
        <TabsPrimitive.Content key={tab.id} value={tab.id} className="ui-tabs__panel">
          {tab.content}
        </TabsPrimitive.Content>
      ))}
    </TabsPrimitive.Root>
  );
}

export interface ToggleChoice {
  value: string;
  label: string;
}

// One of a few options shown side by side, each a button that reads as pressed when it is
// the chosen one; for a choice that changes what the rest of the screen shows.
export function ToggleGroup({
  label,
  choices,
  value,
  onChange,
}: {
  label: string;
  choices: ToggleChoice[];
  value: string;
  onChange: (value: string) => void;
}) {
  return (
    <div className="ui-toggle-group" role="group" aria-label={label}>
      {choices.map((choice) => (
        <Button key={choice.value} size="small" aria-pressed={value === choice.value} onClick={() => onChange(choice.value)}>
          {choice.label}
        </Button>
      ))}
    </div>
  );
}

// A hint shown on hover and on keyboard focus; the control keeps its own accessible name.
export function Tooltip({ text, children }: { text: string; children: ReactNode }) {
  return (
    <TooltipPrimitive.Provider delayDuration={400}>
      <TooltipPrimitive.Root>
        <TooltipPrimitive.Trigger asChild>{children}</TooltipPrimitive.Trigger>
        <TooltipPrimitive.Portal>
          <TooltipPrimitive.Content className="ui-tooltip" sideOffset={6}>
            {text}
          </TooltipPrimitive.Content>
        </TooltipPrimitive.Portal>
      </TooltipPrimitive.Root>
    </TooltipPrimitive.Provider>
  );
}

// A button that shows only an icon: its name is read out and shown as its tooltip.
export function IconButton({
  icon: Glyph,
  label,
  size = "normal",
  className,
  ...rest
}: {
  icon: Icon;
  label: string;
  size?: "normal" | "small";
} & Omit<ButtonHTMLAttributes<HTMLButtonElement>, "aria-label" | "children">) {
  return (
    <Tooltip text={label}>
      <Button {...rest} variant="ghost" size={size} className={["ui-icon-button", className].filter(Boolean).join(" ")} aria-label={label}>
        <Glyph aria-hidden="true" size={size === "small" ? 14 : 18} />
      </Button>
    </Tooltip>
  );
}
