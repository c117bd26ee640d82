#pragma once

// The Kestrix runner state a test writes into a store or a workspace before the program
// reads it: complete, as the reader wants it, with the runner's usual settings (off,
// every 20 minutes, one project and two automations per tick, kept alive without a
// window) and nothing in flight. A test changes what it needs on the value it gets.

#include <nlohmann/json.hpp>

namespace vantor::testing {

inline nlohmann::json kestrix_runner_seed(nlohmann::json scheduled_tasks = nlohmann::json::array(),
                                          nlohmann::json long_cycle_tasks = nlohmann::json::array(),
                                          nlohmann::json projects = nlohmann::json::array()) {
  return nlohmann::json{{"enabled", false},
                        {"lockState", "owner"},
                        {"intervalMinutes", 20},
                        {"keepAliveWhenNoWindow", true},
                        {"maxProjectsPerTick", 1},
                        {"maxAutomationPerTick", 2},
                        {"isTicking", false},
                        {"inFlightTaskIds", nlohmann::json::array()},
                        {"inFlightLongCycleTaskIds", nlohmann::json::array()},
                        {"heartbeatInFlight", false},
                        {"heartbeat", nlohmann::json::object()},
                        {"scheduledTasks", std::move(scheduled_tasks)},
                        {"longCycleTasks", std::move(long_cycle_tasks)},
                        {"projects", std::move(projects)}};
}

}  // namespace vantor::testing
