import { useVirtualizer } from "@tanstack/react-virtual";
import { useEffect, useRef, type ReactNode } from "react";

const kRowHeight = 76;

// A long library drawn a screenful at a time: only the rows in view (and a few around
// them) exist in the page, so five thousand assets scroll as lightly as fifty.
// A list that comes a page at a time passes `total` (the whole list's length) and
// `onMore`, called as its end comes into view.
export function AssetList<T extends { id: string }>({
  assets,
  label,
  row,
  total,
  onMore,
}: {
  assets: T[];
  label: string;
  row: (asset: T) => ReactNode;
  total?: number;
  onMore?: () => void;
}) {
  const parentRef = useRef<HTMLDivElement>(null);
  const virtualizer = useVirtualizer({
    count: assets.length,
    getScrollElement: () => parentRef.current,
    estimateSize: () => kRowHeight,
    overscan: 6,
    getItemKey: (index) => assets[index]?.id ?? index,
  });
  const rows = virtualizer.getVirtualItems();
  const last = rows[rows.length - 1]?.index ?? -1;
  useEffect(() => {
    if (onMore && last >= assets.length - 20) onMore();
  }, [onMore, last, assets.length]);
  return (
    <div ref={parentRef} className="library-list" tabIndex={-1}>
      <ul aria-label={label} className="library-list__rows" style={{ height: virtualizer.getTotalSize() }}>
        {rows.map((item) => {
          const asset = assets[item.index]!;
          return (
            <li
              key={item.key}
              data-index={item.index}
              data-asset-id={asset.id}
              aria-setsize={total ?? assets.length}
              aria-posinset={item.index + 1}
              className="library-row"
              style={{ transform: `translateY(${item.start}px)`, height: kRowHeight }}
            >
              {row(asset)}
            </li>
          );
        })}
      </ul>
    </div>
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
