#pragma once

// The application handles by name only, for headers that pass them by reference and so
// need not pull in the handle's declarations.
namespace vantor::state {
class AppHandle;
class ManagedAppHandle;
}  // namespace vantor::state
