// Running tools: argv straight to the program (looked up on PATH), no shell in
// between, stdin from /dev/null.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace corvane {

struct ToolResult {
    int status = -1;        // exit status; -1 when the program could not be started or was killed
    std::string output;     // what it wrote to stdout and stderr
};

ToolResult run_tool(const std::vector<std::string>& argv);

struct TimedToolResult {
    bool started = false;   // false: the program or the output file could not be opened
    bool killed = false;    // the deadline came first
    int status = -1;        // exit status; -1 when not started, killed or ended by a signal
};

using Deadline = std::chrono::steady_clock::time_point;

// Runs argv with stdout and stderr sent to output_path (created or emptied) and
// kills it (SIGKILL) if it is still running at `deadline`. While it runs, `watch`
// (when given) is called every 20 ms or so and may move the deadline.
TimedToolResult run_tool(const std::vector<std::string>& argv, const std::string& output_path, Deadline deadline,
                         const std::function<void(Deadline&)>& watch = {});

}  // namespace corvane
