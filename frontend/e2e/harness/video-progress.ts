// Records every percentage a page's progress bar shows, into window.__percents, the
// values a change replaced included (several changes may come before the observer is
// called). Plain script text, so the browser page and the real window run the same.
export const recordProgressScript = `
  (() => {
    const seen = [];
    window.__percents = seen;
    const take = (value) => {
      if (Number.isFinite(value) && seen[seen.length - 1] !== value) seen.push(value);
    };
    const barIn = (node) => (node instanceof Element ? (node.matches('[role="progressbar"]') ? node : node.querySelector('[role="progressbar"]')) : null);
    new MutationObserver((records) => {
      for (const record of records) {
        if (record.type === "attributes") {
          if (record.oldValue !== null) take(Number(record.oldValue));
          take(Number(record.target.getAttribute("aria-valuenow")));
        } else {
          for (const node of record.addedNodes) {
            const bar = barIn(node);
            if (bar) take(Number(bar.getAttribute("aria-valuenow")));
          }
        }
      }
    }).observe(document.body, { subtree: true, childList: true, attributes: true, attributeOldValue: true, attributeFilter: ["aria-valuenow"] });
  })();
`;
