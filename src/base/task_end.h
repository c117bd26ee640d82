#pragma once

namespace vantor::base {

// Work a pool's thread does after each task it runs, whichever pool and task: for what a
// task keeps per thread only while it runs and hands back for any thread to take up
// (held until then through a thread's own pointers, which no task passes to the next).
// Registered once, before the pools run; a hook must not throw.
void on_every_task_end(void (*hook)());

// Runs the hooks: the pools call it after each task.
void run_task_end_hooks();

}  // namespace vantor::base
