import type { ReactNode } from "react";
import { ItemList } from "../ui";

const kRowHeight = 76;

// A long library drawn a screenful at a time: only the rows in view (and a few around
// them) exist in the page, so five thousand assets scroll as lightly as fifty. A row is
// chosen with a click or the keyboard; `actions` sit beside it. A list that comes a page
// at a time passes `total` (the whole list's length) and `onMore`, called as its end
// comes into view.
export function AssetList<T extends { id: string }>({
  assets,
  label,
  row,
  actions,
  selectedId,
  onSelect,
  total,
  onMore,
}: {
  assets: T[];
  label: string;
  row: (asset: T) => ReactNode;
  actions?: (asset: T) => ReactNode;
  selectedId: string | undefined;
  onSelect: (asset: T) => void;
  total?: number;
  onMore?: () => void;
}) {
  return (
    <ItemList
      items={assets}
      keyOf={(asset) => asset.id}
      label={label}
      selectedKey={selectedId}
      onSelect={onSelect}
      row={row}
      actions={actions}
      rowHeight={kRowHeight}
      total={total}
      onMore={onMore}
      className="library-list"
      rowClassName="library-row"
      rowButton={() => ({ className: "library-row__open" })}
      rowAttributes={(asset) => ({ "data-asset-id": asset.id })}
    />
  );
}

// A still of a local picture, or a plain tile when there is none to show.
export function Preview({ src, kind }: { src: string | undefined; kind: string }) {
  return src ? (
    <img className="library-row__preview" src={src} alt="" loading="lazy" decoding="async" />
  ) : (
    <span className="library-row__preview library-row__preview--none" aria-hidden="true">
      {kind}
    </span>
  );
}
