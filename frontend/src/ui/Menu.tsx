// The system's menu behind one button, on the accessible primitive: the keyboard, focus
// and screen reader behaviour come from the primitive, the look from ui.css.
import { DropdownMenu, Toolbar } from "radix-ui";
import type { Icon } from "./icons";

export interface MenuItem {
  label: string;
  icon?: Icon;
  danger?: boolean;
  disabled?: boolean;
  // Set on the items of a choice: the chosen one is read out and marked as such.
  checked?: boolean;
  onSelect: () => void;
}

// A menu behind one button: opened with Enter, Space or a click, moved through with the
// arrow keys, closed with Escape, the focus back on its button.
export function Menu({
  label,
  icon: Glyph,
  items,
  text,
  toolbarItem = false,
}: {
  label: string;
  icon: Icon;
  items: MenuItem[] | (() => MenuItem[]);
  // Shown beside the icon, for a menu that says what is chosen (its name still says what it does).
  text?: string;
  // Its button is one of a toolbar's items, reached with the toolbar's arrow keys.
  toolbarItem?: boolean;
}) {
  const face = (
    <>
      <Glyph aria-hidden="true" size={text === undefined ? 18 : 14} />
      {text === undefined ? null : <span className="ui-chip__text">{text}</span>}
    </>
  );
  const trigger = {
    className: text === undefined ? "ui-button ui-button--ghost ui-icon-button" : "ui-button ui-button--ghost ui-chip",
    "aria-label": text === undefined ? label : `${label}: ${text}`,
    title: label,
  };
  return (
    // Not modal: a modal menu locks the page's scrolling with a style element of its own,
    // which the page's content policy refuses; it still closes on Escape and outside clicks.
    <DropdownMenu.Root modal={false}>
      {toolbarItem ? (
        <DropdownMenu.Trigger asChild>
          <Toolbar.Button {...trigger}>{face}</Toolbar.Button>
        </DropdownMenu.Trigger>
      ) : (
        <DropdownMenu.Trigger {...trigger}>{face}</DropdownMenu.Trigger>
      )}
      <DropdownMenu.Portal>
        <DropdownMenu.Content className="ui-menu" align="end" sideOffset={4}>
          <MenuItems items={items} />
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}

// The items are made only while the menu is open, from a function where they are many (an
// answer's code blocks): a closed menu costs its button alone.
function MenuItems({ items }: { items: MenuItem[] | (() => MenuItem[]) }) {
  const list = typeof items === "function" ? items() : items;
  return list.map((item) => {
    const ItemIcon = item.icon;
    if (item.checked !== undefined) {
      return (
        <DropdownMenu.CheckboxItem
          key={item.label}
          className="ui-menu__item"
          checked={item.checked}
          disabled={item.disabled}
          onSelect={item.onSelect}
        >
          <span className="ui-menu__check" aria-hidden="true">
            {item.checked ? "✓" : ""}
          </span>
          {item.label}
        </DropdownMenu.CheckboxItem>
      );
    }
    return (
      <DropdownMenu.Item
        key={item.label}
        className={item.danger ? "ui-menu__item ui-menu__item--danger" : "ui-menu__item"}
        disabled={item.disabled}
        onSelect={item.onSelect}
      >
        {ItemIcon ? <ItemIcon aria-hidden="true" size={16} /> : null}
        {item.label}
      </DropdownMenu.Item>
    );
  });
}
