#include "app/failure_line.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "logging/logging.h"

namespace vantor::app {

void emit_startup_failure_line(std::string_view label, std::string_view category,
                               std::string_view event, std::string_view error) {
  logging::emit_legacy_line(logging::event::LogSource::Host, logging::event::LogLevel::Warn,
                            std::string(category), std::string(event),
                            fmt::format("[Vantor {}] {}", label, error),
                            Json{{"error", std::string(error)}});
}

}  // namespace vantor::app
