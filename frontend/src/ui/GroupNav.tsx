import type { ReactNode } from "react";
import { navigate, type Area } from "../app/routes";

export interface Group {
  id: string;
  label: string;
  render: () => ReactNode;
}

// The groups of one area as a list of links beside the open group. The open group
// rides in the address ("?group="), so a reload stays on it and other areas can link to
// it.
export function GroupedArea({
  area,
  title,
  navLabel,
  groups,
  open,
}: {
  area: Area;
  title: string;
  navLabel: string;
  groups: Group[];
  open: string | null;
}) {
  const shown = groups.find((group) => group.id === open) ?? groups[0]!;
  return (
    <section className="grouped-area" aria-labelledby={`${area}-title`}>
      <h1 id={`${area}-title`}>{title}</h1>
      <nav className="grouped-area__nav" aria-label={navLabel}>
        <ul>
          {groups.map((group) => (
            <li key={group.id}>
              <a
                href={`#/${area}?group=${group.id}`}
                aria-current={group.id === shown.id ? "page" : undefined}
                onClick={(event) => {
                  event.preventDefault();
                  navigate(area, { group: group.id });
                }}
              >
                {group.label}
              </a>
            </li>
          ))}
        </ul>
      </nav>
      <div className="grouped-area__group">{shown.render()}</div>
    </section>
  );
}
