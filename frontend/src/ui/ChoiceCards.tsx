import { useId, type ReactNode } from "react";

export interface CardChoice {
  value: string;
  label: string;
  detail?: ReactNode;
}

// One choice among a few, each shown as a card with a line of detail. They are radio
// buttons underneath, so the arrow keys move between them and a screen reader reads the
// group, its legend and which one is chosen.
export function ChoiceCards({
  legend,
  name,
  value,
  choices,
  onChange,
}: {
  legend: string;
  name: string;
  value: string;
  choices: CardChoice[];
  onChange: (value: string) => void;
}) {
  const id = useId();
  return (
    <fieldset className="ui-cards">
      <legend>{legend}</legend>
      <div className="ui-cards__list">
        {choices.map((choice) => (
          <label key={choice.value} className="ui-cards__card" htmlFor={`${id}-${choice.value}`}>
            <input
              type="radio"
              id={`${id}-${choice.value}`}
              name={name}
              value={choice.value}
              checked={value === choice.value}
              onChange={() => onChange(choice.value)}
            />
            <span className="ui-cards__label">{choice.label}</span>
            {choice.detail ? <span className="ui-cards__detail">{choice.detail}</span> : null}
          </label>
        ))}
      </div>
    </fieldset>
  );
}
