// src/runtime/approval_runtime.h
#pragma once

namespace vantor::runtime::approval_runtime {

// The in-memory register of runtime approvals and review-docket waiters, created empty
// with the application state and never saved. The pending map, the recent list and
// the docket waiters come with the approval operations.
struct ApprovalRuntimeState {};

}  // namespace vantor::runtime::approval_runtime
