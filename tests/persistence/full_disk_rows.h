#pragma once

#include <set>
#include <string>

// The channels driven by the full-disk tables kept in files of their own, read by the
// coverage test beside the tables of durable_saves_headless_test.cpp.
namespace vantor::persistence::durable_saves {

// The official account's sign-in, orders, keys and cached answers, against the official
// service played on 127.0.0.1.
const std::set<std::string>& official_account_rows();
// Channels that ask a model or another outside service (played on 127.0.0.1) first.
const std::set<std::string>& outside_service_rows();
// Channels that change what another flow made first.
const std::set<std::string>& other_flow_rows();
// Renders and exports, the listener, the recorder, a model source, the migration and the
// MCP sign-in.
const std::set<std::string>& render_and_listener_rows();
// The backup settings and a backup run.
const std::set<std::string>& backup_rows();
// Restores from a backup and the one-file move.
const std::set<std::string>& restore_rows();

}  // namespace vantor::persistence::durable_saves
