// src/tools/catalog/operate_input_schema.h
#pragma once

#include "base/json.h"

namespace vantor::tools::catalog {

// The schema of the "input" argument of the Operate tool: one open object whose 30
// properties cover speech synthesis, image and video generation, multi-image plans and
// a few general fields. Its descriptions steer the model (which skill to start, which
// controls belong to which speech engine), so every text is part of the contract.
// Reads no state; every call returns an equal value.
Json vantor_input_schema();

}  // namespace vantor::tools::catalog
