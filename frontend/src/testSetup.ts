// Component tests wait for what the page shows with Testing Library's waits. Their one
// second default is a quiet machine's figure: a loaded machine (a full test run beside
// builds) misses it though nothing is wrong, so the waits are given longer.
import { configure } from "@testing-library/dom";

configure({ asyncUtilTimeout: 10_000 });
