import { useVirtualizer } from "@tanstack/react-virtual";
import { useRef, type ReactNode } from "react";

const kRowHeight = 76;

// A long library drawn a screenful at a time: only the rows in view (and a few around
// them) exist in the page, so five thousand assets scroll as lightly as fifty.
export function AssetList<T extends { id: string }>({
  assets,
  label,
  row,
}: {
  assets: T[];
  label: string;
  row: (asset: T) => ReactNode;
}) {
  const parentRef = useRef<HTMLDivElement>(null);
  const virtualizer = useVirtualizer({
    count: assets.length,
    getScrollElement: () => parentRef.current,
    estimateSize: () => kRowHeight,
    overscan: 6,
    getItemKey: (index) => assets[index]?.id ?? index,
  });
  return (
    <div ref={parentRef} className="library-list" tabIndex={-1}>
      <ul aria-label={label} className="library-list__rows" style={{ height: virtualizer.getTotalSize() }}>
        {virtualizer.getVirtualItems().map((item) => {
          const asset = assets[item.index]!;
          return (
            <li
              key={item.key}
              data-index={item.index}
              data-asset-id={asset.id}
              aria-setsize={assets.length}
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
