// One toolbar for every screen: the actions that act on the screen or on the item open in
// it, in one row. The toolbar is a single stop for Tab; the arrow keys move between its
// buttons (Home and End to the first and the last), as a screen reader expects of a
// toolbar. Fields inside it stay stops of their own; a menu joins the arrow keys'
// round as a ToolbarMenu.
import type { ReactNode } from "react";
import { Toolbar as ToolbarPrimitive } from "radix-ui";
import { Button, type ButtonProps } from "./Button";
import type { Icon } from "./icons";
import { Menu, type MenuItem } from "./Menu";
import "./listdetail.css";

export function Toolbar({ label, children, className }: { label: string; children: ReactNode; className?: string }) {
  return (
    <ToolbarPrimitive.Root className={["ui-toolbar", className].filter(Boolean).join(" ")} aria-label={label} loop>
      {children}
    </ToolbarPrimitive.Root>
  );
}

// A button of the toolbar, with its icon before the text.
export function ToolbarButton({ icon: Glyph, children, ...rest }: ButtonProps & { icon?: Icon }) {
  return (
    <ToolbarPrimitive.Button asChild>
      <Button size="small" {...rest}>
        {Glyph ? <Glyph aria-hidden="true" size={14} /> : null}
        {children}
      </Button>
    </ToolbarPrimitive.Button>
  );
}

// A menu behind one of the toolbar's buttons (the actions too many or too rare for a button
// each), reached with the toolbar's arrow keys like its other buttons.
export function ToolbarMenu(props: { label: string; icon: Icon; items: MenuItem[]; text?: string }) {
  return <Menu {...props} toolbarItem />;
}

// Buttons that belong together and are read out under one name ("New", "This item").
export function ToolbarGroup({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="ui-toolbar__group" role="group" aria-label={label}>
      {children}
    </div>
  );
}

// What follows it sits at the toolbar's end: a count, a state, a secondary action.
export function ToolbarSpacer() {
  return <span className="ui-toolbar__spacer" aria-hidden="true" />;
}
