// src/tools/catalog/resource_family_schema.h
#pragma once

#include <span>

#include "base/json.h"
#include "tools/catalog/action_descriptor.h"

namespace vantor::tools::catalog {

// The schema of the "resource" argument of the Operate tool: a string enum of product
// resource families. With no actions it lists all 18 families in their fixed order;
// otherwise the families the actions' names belong to (by their first dotted segment),
// each once, in byte order, or "runtime" alone when none belongs to a family. Only each
// action's name is read.
Json vantor_resource_schema_for_actions(std::span<const ActionDescriptor> actions);

}  // namespace vantor::tools::catalog
